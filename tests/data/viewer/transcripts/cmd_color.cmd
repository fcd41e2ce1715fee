# Colour, data-variable and data-report commands through the interpreter.
read cmd_ten.dat
%frame
color mass
color mass 2 5
color mass -
color temp all
color mass exact
color mass cont 1 5
color const 1 0.5 0
color nosuch
%show coloredby colorseq
color
%show colorseq
lum mass 2 8
lum mass all
lum mass abs 3
lum mass lin 4
lum mass 2 8 9
lum const 0.5
%show sizedby sizeseq
slum 3 temp
slum *2 temp 9
slu
scale-lum 1
datavar
dv temp
dv 5
cmap cmd_rgb
%show ncmap colorseq
cmap
cmap missing.cmap
boxcmap cmd_rgb.cmap
textcmap cmd_rgb
chromacmap cmd_rgb
%show boxncmap textncmap
cment 0
cment 3
cment 1 0 0 1
cment 0-1 = 2
cment 0
boxcment 2
textcment 1
cment ?
cment
vcmap -v temp cmd_rgb
vcmap -v nosuch cmd_rgb
vcmap missing
color mass
vcmap cmd_rgb
vcmap
vcmap missing
vcmap cmd_rgb extra
seedata
seedata 0
seedata 4
seedata nonesuch
datascale
datascale 2
datascale 2
bound
bound world
datascale 1
bound
hist mass
hist -n 5 mass 3 6
hist -n 20 temp
hist -l mass 1 100
hist -l mass 0 5
hist -n 0 mass
hist -n 20001 mass
hist
hist nosuch
hist const
clipbox 0,5.5 -1,1 -1,1
hist mass
hist +c mass
clipbox off
hist -t -c -n 3 mass
# A second dataset, to choose by number and by name.
add dataset 0 stars
add dataset 1 Gas
add 5 5 5 50
seedata 0
seedata g
seedata ST
seedata 7
seedata gassy
