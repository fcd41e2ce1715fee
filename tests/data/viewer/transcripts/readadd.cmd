# Data files and single data lines; the per-frame sequence picks the step.
read stars.dat
%show ntimes count
%frame
%show curtime count annotation frame_time
%clocktime 1
%frame
%show curtime count annotation
add 4 0 0 4.5
%frame
%show count
add box 0,0,0 1
add object g3
%show object
eval echo from eval
spectrum echo after a prefix
