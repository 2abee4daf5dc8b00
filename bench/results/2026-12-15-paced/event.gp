set terminal pngcairo size 1100,450 font ',10'
set output 'event.png'
set multiplot layout 1,2
set key top left
set grid
set xlabel 'players arriving at once'
set logscale x
set xrange [700:14000]
set xtics (1000, 3000, 10000)
set logscale y
set title 'until every prompt player holds the final board (unfinished runs: no point)'
set ylabel 's from the first connect'
plot 'event.dat' using 1:2 with linespoints title 'ours, compression off', 'event.dat' using 1:4 with linespoints title 'ours (before), compression off', 'event.dat' using 1:6 with linespoints title 'uWebSockets, compression off', 'event.dat' using 1:8 with linespoints title 'ours, compression on', 'event.dat' using 1:10 with linespoints title 'ours (before), compression on', 'event.dat' using 1:12 with linespoints title 'uWebSockets, compression on'
set title 'wire bytes per player per second'
set ylabel 'bytes'
set yrange [1000:*]
plot 'event.dat' using 1:3 with linespoints title 'ours, compression off', 'event.dat' using 1:5 with linespoints title 'ours (before), compression off', 'event.dat' using 1:7 with linespoints title 'uWebSockets, compression off', 'event.dat' using 1:9 with linespoints title 'ours, compression on', 'event.dat' using 1:11 with linespoints title 'ours (before), compression on', 'event.dat' using 1:13 with linespoints title 'uWebSockets, compression on'
unset multiplot
