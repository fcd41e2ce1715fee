# Time, animation and object commands through the interpreter.
read cmd_ten.dat
%frame
fspeed
fspeed 3
%show playnext
speed 2
speed *2
timebase 1
timealign 5 2
timealign x 3
speed 0
timealign 5 2
skipblanktimes on
skipblanktimes off
run
%clock
run off
%clock
step 1
step +
step +1
step -
step
step -3
step 0
%show curtime count
trange
trange 0 1
trange 0 1 0.5
trange off
trange 0 1
%show usertrange
trange 0 2
fwd off
%clock
fwd on
datawait
datawait toggle
datawait 5
datawait on
# Objects: g0 is current; g1 does not exist yet.
object
g0=stars
object
object stars
g1
g0 color temp
%show coloredby
g0 = galaxy
# A command for another object runs on its set; the current object stays.
add object g1=moon
object g0
g1 color 3
%show object coloredby
object g1
%show object coloredby
g0
gall -v fspeed 2
allobjects fspeed
gall
object
tfm 1 2 3
tfm 1 2 3 0 0 0
tfm 9 9 9 0 0 0 =
tfm
tfm 2
tfm hpr0 0 0 90 0 0
tfm -v 1 0 0 0 0 0
%c2w 1 0 0 0  0 1 0 0  0 0 1 0  0 0 10 1
where
w
gscale 2
gscale x
move
clearobj
%show count
bound
