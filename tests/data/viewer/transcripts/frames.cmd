# Timestep selection over frames, with a gap at step 1 and a wall-timed clock.
add datatime 0
add 1 1 1
add datatime 2
add 2 2 2
add annot -t 2 two
%continuous 1
%frame
%clock
%clocktime 1.6
%frame
%show curtime count annotation
%show skipblanktimes
add datatime 3
add 3 3 3
%clocktime 2.9
%frame
%show curtime count annotation
%clock
