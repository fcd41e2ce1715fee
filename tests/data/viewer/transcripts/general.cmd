# The general commands and what falls outside the command set.
help
echo hello   world %d
echo
on 0
%show useme
enable
on toggle
off toggle
%show useme
async echo later
| echo later
include anything.dat
update
frobnicate 1 2
dazure
fog
datascale
read missing.dat
read
