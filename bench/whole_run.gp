# Draws whole_run's samples, one panel per regime: each program's run times as a box (quartiles,
# whiskers to 1.5 times the box) over the runs themselves.
#   gnuplot -e "samples='whole_run.csv'" -e "picture='whole_run.svg'" whole_run.gp
set datafile separator comma
# The regimes and programs in the order the benchmark wrote them.
regimes = system(sprintf("awk -F, 'NR > 1 && !seen[$1]++ {print $1}' '%s'", samples))
programs = system(sprintf("awk -F, 'NR > 1 && !seen[$2]++ {print $2}' '%s'", samples))
nr = words(regimes)
np = words(programs)

set terminal svg size 1000, 230 * nr + 40 dynamic enhanced font "sans,11"
set output picture
set multiplot layout nr, 1 title "Whole runs, in ms (log scale)"
set lmargin 9
set rmargin 2
set tmargin 1
set bmargin 3
# Run times span the start-up floor's half a millisecond to a contended run's tens of ms; every
# panel has the same scale.
set logscale y
set yrange [0.3:200]
set ylabel "ms"
set grid ytics
set xrange [0.5:np + 0.5]
set xtics noenhanced
set style fill transparent solid 0.25 border
set style boxplot nooutliers
set boxwidth 0.4
unset key
in_regime(name, program) = (strcol(1) eq name && strcol(2) eq program) ? column(4) : NaN
do for [k = 1:nr] {
    regime = word(regimes, k)
    set xtics ()
    do for [i = 1:np] {
        p = word(programs, i)
        stats samples using (in_regime(regime, p)) nooutput
        set xtics add (sprintf("%s, n = %d", p, STATS_records) i)
    }
    set label 1 regime at graph 0.01, graph 0.9 left front noenhanced font ",12"
    # The runs spread sideways at random, so that equal times stay visible; the box on top.
    plot for [i = 1:np] samples using (i + 0.35 * (rand(0) - 0.5)):(in_regime(regime, \
            word(programs, i))) with points pt 7 ps 0.2 lc i, \
         for [i = 1:np] samples using (i):(in_regime(regime, word(programs, i))) \
            with boxplot lc i lw 1.5
}
unset multiplot
