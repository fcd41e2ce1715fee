# Selection and threshold commands through the interpreter.
read cmd_ten.dat
%frame
see
thresh
thresh mass 1 5
%show usethresh threshvar
see
thresh mass - 5
thresh mass =3
thresh temp > 800
thresh mass <2
thresh mass min 2 max 4
thresh off
see
thresh on
thresh -s big mass >8
see
sel big
thresh -s = mass 1
threshold mass 1 2
thresh const 1 5
%show threshvar usethresh
# only: selection 32 by ranges
only= mass 1-5
only+ mass 10
only- mass <2
only- mass > 9
only= -s foo temp 300,400
only none
only all
only mass 6-7
only= mass abc
only* all
# sel, see and emph
only= mass 4-6
sel big = thresh
sel big
sel small = -big
sel small
see -big
seesel big
see big +
see
emph -f 3 big
%show emphfactor useemph
emph -f lots
emph off
emph
emph on
sel big = all
sel = =
pick
