# zsh_complete.zsh COMPLETION_FILE LINE...: prints, one a line, what zsh's own
# completion system offers at the end of each LINE with COMPLETION_FILE (a
# #compdef function) on its fpath, a line "<end of offers>" between one LINE's
# offers and the next's. One interactive zsh runs in a pseudo-terminal for all
# the lines; each line is typed and Tab pressed, then the line is emptied for
# the next; compadd is wrapped to print what it is given.
zmodload zsh/zpty
local file=$1
shift
local dir=$(mktemp -d)
cp $file $dir/${file:t}
zpty z zsh -f -i
zpty -w z "PROMPT= ; RPROMPT= ; fpath=($dir \$fpath)"
zpty -w z "autoload -U compinit; compinit -u -D"
zpty -w z "zstyle ':completion:*' list-grouped false; zstyle ':completion:*' insert-tab false"
# The markers are typed split in two, so that the terminal's echo of these
# lines never matches them.
zpty -w z 'compadd () {
  if [[ ${@[1,(i)(-|--)]} == *-(O|A|D)\ * ]]; then builtin compadd "$@"; return $?; fi
  typeset -a __hits; builtin compadd -A __hits "$@"
  local h; for h in $__hits; do print -r -- "<h""it>$h"; done
}'
zpty -w z 'finish () { print -r -- "<do""ne>"; BUFFER= }'
# ^X starts other bindings too: zle waits KEYTIMEOUT for a second key.
zpty -w z "zle -N finish; bindkey '^X' finish; bindkey '^I' complete-word; KEYTIMEOUT=1"
local line out first=1
for line; do
  (( first )) || print -r -- "<end of offers>"
  first=0
  zpty -n -w z "$line"$'\t'$'\x18'
  while zpty -r z out; do
    [[ $out == *"<done>"* ]] && break
    [[ $out == *"<hit>"* ]] && print -r -- ${${out##*<hit>}%%$'\r'*}
  done
done
zpty -d z
rm -rf $dir
