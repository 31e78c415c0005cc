# Draws whole_run's summary, one panel per regime: each program's runs as two boxes, the child's
# CPU time and the wall time (quartiles, whiskers to the farthest run within 1.5 times the box,
# the median across), on one log scale, each panel naming its regime and its fewest runs (n),
# in red where they are too few to rank by. Drawn from the summary alone, so that the picture
# stays small and can be drawn again from the checked-in CSV.
#   gnuplot -e "summary='whole_run_summary.csv'" -e "picture='whole_run.svg'" whole_run.gp
set datafile separator comma
# The regimes and programs in the order the benchmark wrote them.
regimes = system(sprintf("awk -F, 'NR > 1 && !seen[$1]++ {print $1}' '%s'", summary))
programs = system(sprintf("awk -F, 'NR > 1 && !seen[$2]++ {print $2}' '%s'", summary))
nr = words(regimes)
np = words(programs)

# The fewest runs of any program in each regime, and the least the benchmark ranks programs by.
fewest = system(sprintf("awk -F, 'NR > 1 && (!($1 in n) || $4 < n[$1]) {n[$1] = $4} " . \
    "NR > 1 && !seen[$1]++ {order[++k] = $1} END {for (i = 1; i <= k; ++i) print n[order[i]]}' '%s'", \
    summary))
too_few = 20

set terminal svg size 1000, 200 * nr + 100 enhanced font "sans,11"
set output picture
set multiplot layout nr, 1 title "Whole runs, in ms (log scale), each program a pair of boxes\n" . \
    "Key: filled, the child's CPU time; open, the wall time. The box spans the quartiles, the line\n" . \
    "across it is the median, the whiskers reach the farthest run within 1.5 boxes of it.\n" . \
    sprintf("n: the fewest runs of any program in the regime, in red where under %d, too few to rank the programs by", too_few) noenhanced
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
    n = word(fewest, k) + 0
    set label 1 sprintf("%s, n = %d%s", regime, n, \
        n < too_few ? sprintf(": too few runs to rank (under %d)", too_few) : "") \
        at graph 0.01, graph 0.9 left front noenhanced font ",12" tc rgb (n < too_few ? "red" : "black")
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
