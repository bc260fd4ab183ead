# zsh -f zsh_complete.zsh COMPLETIONS_DIR PROGRAM_DIR FOLDER LINE
# Types LINE and a Tab into an interactive zsh (in a pseudo-terminal, with compinit and
# the completion of COMPLETIONS_DIR, PROGRAM_DIR first on the path, in FOLDER) and
# prints what the terminal showed, once nothing new has come for a second.
zmodload zsh/zpty || exit 77
typeset completions=$1 programs=$2 folder=$3 line=$4
zpty -b z "zsh -f -i"
zpty -w z "PS1='> '; fpath=(${(q)completions} \$fpath); autoload -U compinit; compinit -u -D"
zpty -w z "path=(${(q)programs} \$path); cd ${(q)folder}; setopt nobeep; print READY"
typeset ready='' chunk
for i in {1..100}; do
  while zpty -r -t z chunk 2>/dev/null; do ready+=$chunk; done
  [[ $ready == *READY* ]] && break
  sleep 0.1
done
zpty -w -n z "$line"$'\t'
typeset out='' quiet=0
for i in {1..200}; do
  if zpty -r -t z chunk 2>/dev/null; then
    out+=$chunk; quiet=0
  else
    (( ++quiet >= 10 )) && break
    sleep 0.1
  fi
done
zpty -d z
print -r -- "$out"
