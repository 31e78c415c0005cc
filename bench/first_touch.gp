# Draws the first-touch survey: each huge page's fault over its fill, by regime, with every huge
# page kept, the pages the judge would find slow apart from the rest.
#   gnuplot -e "pages='first_touch.csv'" -e "picture='first_touch.svg'" first_touch.gp
set datafile separator comma
regimes = system(sprintf("awk -F, 'NR > 1 && !seen[$1]++ {print $1}' '%s'", pages))
nr = words(regimes)

set terminal svg size 1000, 500 dynamic enhanced font "sans,11"
set output picture
set title "Each huge page's fault over its fill, in thread CPU time (log scale)"
set logscale y
set ylabel "fault / fill"
set grid ytics
set xrange [0.5:nr + 0.5]
set xtics () noenhanced
do for [k = 1:nr] {
    regime = word(regimes, k)
    stats pages using ((strcol(1) eq regime && strcol(2) eq "huge") ? 1 : NaN) nooutput
    set xtics add (sprintf("%s\n%d pages", regime, STATS_records) k)
}
set key top left
set bmargin 4
in_regime(k, slow) = (strcol(1) eq word(regimes, k) && strcol(2) eq "huge" && column(8) == slow) \
    ? column(7) : NaN
# The pages spread sideways at random, so that equal ratios stay visible.
plot for [k = 1:nr] pages using (k - 0.12 + 0.2 * (rand(0) - 0.5)):(in_regime(k, 0)) \
        with points pt 7 ps 0.2 lc rgb "#0072b2" title (k == 1 ? "fast" : ""), \
     for [k = 1:nr] pages using (k + 0.12 + 0.2 * (rand(0) - 0.5)):(in_regime(k, 1)) \
        with points pt 7 ps 0.4 lc rgb "#d55e00" title (k == 1 ? "slow, over 20 times its fill" : "")
