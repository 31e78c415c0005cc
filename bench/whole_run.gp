# Draws whole_run's summary, one panel per regime: each program's runs as two boxes, the child's
# CPU time and the wall time (quartiles, whiskers to the farthest run within 1.5 times the box,
# the median across), on one log scale. Drawn from the summary alone, so that the picture stays
# small and can be drawn again from the checked-in CSV.
#   gnuplot -e "summary='whole_run_summary.csv'" -e "picture='whole_run.svg'" whole_run.gp
set datafile separator comma
# The regimes and programs in the order the benchmark wrote them.
regimes = system(sprintf("awk -F, 'NR > 1 && !seen[$1]++ {print $1}' '%s'", summary))
programs = system(sprintf("awk -F, 'NR > 1 && !seen[$2]++ {print $2}' '%s'", summary))
nr = words(regimes)
np = words(programs)

set terminal svg size 1000, 200 * nr + 60 enhanced font "sans,11"
set output picture
set multiplot layout nr, 1 title "Whole runs, in ms (log scale): CPU time (filled) and wall time (open)"
set lmargin 9
set rmargin 2
set tmargin 1
set bmargin 2
# Run times span the start-up floor's millisecond to a contended run's tens of ms; every panel
# has the same scale.
set logscale y
set yrange [0.3:100]
set ylabel "ms"
set grid ytics
set xrange [0.5:np + 0.5]
set xtics noenhanced
set boxwidth 0.3
unset key
# A row's value where it is this regime's, this program's and this measure's, else none.
at(regime, p, measure, col) = (strcol(1) eq regime && strcol(2) eq p && strcol(3) eq measure) \
    ? column(col) : NaN
do for [k = 1:nr] {
    regime = word(regimes, k)
    set xtics ()
    do for [i = 1:np] {
        p = word(programs, i)
        set xtics add ((strstrt(p, "iot_llm_sim_") == 1 ? p[13:] : p) i)
    }
    set label 1 regime at graph 0.01, graph 0.9 left front noenhanced font ",12"
    plot for [i = 1:np] summary using (i - 0.17):(at(regime, word(programs, i), "cpu", 6)): \
            5:9:8 with candlesticks whiskerbars fs solid 0.35 lc i, \
         for [i = 1:np] summary using (i - 0.17):(at(regime, word(programs, i), "cpu", 7)): \
            7:7:7 with candlesticks lc i lw 2, \
         for [i = 1:np] summary using (i + 0.17):(at(regime, word(programs, i), "wall", 6)): \
            5:9:8 with candlesticks whiskerbars fs empty lc i, \
         for [i = 1:np] summary using (i + 0.17):(at(regime, word(programs, i), "wall", 7)): \
            7:7:7 with candlesticks lc i lw 2
}
unset multiplot
