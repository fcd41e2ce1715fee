# The warp plug-in: a data command first, then a command of the sets that have it.
warp
add warp
add warp -p
%show ntimes
add 3 0 0
add 11 0 0
add warp -r 5 -p 100
warp
%clocktime 1
%frame
%show count currealtime
warp
warp lock
warp off
warp on
warp unlock
add warp -wx 1,2,3,4 -wy z:1
warp
