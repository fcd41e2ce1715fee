# Display commands through the interpreter: each sets its field and replies.
read cmd_ten.dat
%frame
depthsort
depthsort on
every 0
every 3
everycomp 1
chromaparams 3 30
chromadepth on 4
chromaparams x 5
chromadepth off 1 x
boxes off
boxes
boxes
boxes
boxes on
%show useboxes
boxlabels
boxlab off
boxaxes on
goboxscale 2
gobox
go all
hide all
show 3 5
%show boxlevelmask useboxes
showboxes 33
hide 3
HIDEBOX 5
%show boxlevelmask
boxscale 2 3 5
boxscale 1
psize 2
pointsize *3
polysize 3 area
polysize 2 radius
polylum pointsize
polylum temp 5 area
polylum const
polymin 1 50
labelmin 4
labelsize 0.5
lsize x
point
points on
poly
polygons off
texture off
textures
tx on
texture preload
texture report
txscale 0.25
polyorivar 3
polyorivar x
texturevar 2
ellip
meshes off
mullions 0.1
label
labels on
laxes off
polysides 6
gamma 1.5
alpha 0.25
fast on 2 -3
fast
ptsize 0.1 20
fog
fog on
menu
fmenu whatever
bgcolor 1 0.5 0
bgcolor
bgcolor 0.25
fade
fade linear 100
%show fade fadeknee2
fade sideways 7
%show fade fadeknee2
fade const 20
fade planar
fade knees 50 2 5 1,2,3
fade sph
clipbox
clipbox 0,0,0 2
clipbox hide
clipbox 0 0 0 4 2 2
clipbox off
clipbox -1,1 -2,2 -3,3
cb 0,0 2
clipbox 5 0 0 x 1 1
clipbox 1 2 3 4
setgamma 0.8
cgamma -b 1,1.2,1
setgamma -g 1 -b
setgamma 2,3
