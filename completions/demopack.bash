# bash completion for demopack                                     -*- shell-script -*-
#
# Asks the program itself: the options of each command come from its --help (which
# also says which take a value), the program names from `demopack list`, so a new
# option or program needs no change here. Answers are kept per program and command
# for the shell's life. Needs nothing but bash (bash-completion's helpers are not used).

# The options of "demopack WORDS... --help" into _demopack_opts (all of them) and
# _demopack_valued (those that take a value), as blank-separated lists.
_demopack_options() {
  local program=$1 key
  shift
  key="$program $*"
  if [[ ${_demopack_seen_key-} != "$key" ]]; then
    local line name names valued=""
    names=""
    while IFS= read -r line; do
      # "  -h,--help   ..." or "  --tune FILE   ..." or "  --drive L=DIR ...  ..."
      [[ $line =~ ^\ +(-[-[:alnum:],]+)(\ [^\ ]+)? ]] || continue
      local IFS=,
      for name in ${BASH_REMATCH[1]}; do
        [[ $name == --* ]] || continue
        names+=" $name"
        [[ -n ${BASH_REMATCH[2]} ]] && valued+=" $name"
      done
      unset IFS
    done < <("$program" "$@" --help 2>/dev/null)
    _demopack_seen_key=$key
    _demopack_seen_opts=$names
    _demopack_seen_valued=$valued
  fi
  _demopack_opts=$_demopack_seen_opts
  _demopack_valued=$_demopack_seen_valued
}

# Program names (the first word of each line of `demopack list`), once per program.
_demopack_programs() {
  if [[ ${_demopack_programs_of-} != "$1" ]]; then
    _demopack_program_names=$("$1" list 2>/dev/null | while read -r name _; do printf '%s ' "$name"; done)
    _demopack_programs_of=$1
  fi
}

# Adds to COMPREPLY the words of $2 that start with $1, ignoring case.
_demopack_add_words() {
  local word lower_cur=${1,,}
  for word in $2; do
    [[ ${word,,} == "$lower_cur"* ]] && COMPREPLY+=("$word")
  done
}

# The word being completed as the shell will read it (the blanks of "my\ so" or of an
# opened quote) into _demopack_plain, and whether a quote was opened.
_demopack_unquote() {
  _demopack_quoted=0
  _demopack_plain=$1
  if [[ $_demopack_plain == [\"\']* ]]; then
    _demopack_quoted=1
    _demopack_plain=${_demopack_plain:1}
  else
    _demopack_plain=${_demopack_plain//\\/}
  fi
}

# Adds a file name to COMPREPLY as it must be typed: escaped, unless a quote is open.
_demopack_reply_name() {
  local typed
  if ((_demopack_quoted)); then
    COMPREPLY+=("$1")
  elif [[ $1 == "~"* ]]; then
    printf -v typed '%q' "${1:1}"
    COMPREPLY+=("~$typed")
  else
    printf -v typed '%q' "$1"
    COMPREPLY+=("$typed")
  fi
}

# Adds files ending in one of the extensions $2... (any case) and folders.
_demopack_add_files() {
  _demopack_unquote "$1"
  local cur=$_demopack_plain path ext
  shift
  local -a found
  mapfile -t found < <(compgen -f -- "$cur")
  # DOS names are written in any case: go.bat finds GO.BAT too.
  local restore
  restore=$(shopt -p nocaseglob nullglob)
  shopt -s nocaseglob nullglob
  local -A seen=()
  for path in "${found[@]}"; do seen[$path]=1; done
  for path in "$cur"*; do [[ -n ${seen[$path]-} ]] || found+=("$path"); done
  eval "$restore"
  for path in "${found[@]}"; do
    if [[ -d $path ]]; then
      _demopack_reply_name "$path/"
      continue
    fi
    if [[ $# -eq 0 ]]; then
      _demopack_reply_name "$path"
      continue
    fi
    for ext; do
      [[ ${path,,} == *."$ext" ]] && { _demopack_reply_name "$path"; break; }
    done
  done
}

# Adds the folders that start with $1; $2 goes before each (the "E=" of --drive E=DIR).
_demopack_add_dirs() {
  _demopack_unquote "$1"
  local path before=${2-}
  local -a found
  mapfile -t found < <(compgen -d -- "$_demopack_plain")
  for path in "${found[@]}"; do
    _demopack_reply_name "$path/"
    COMPREPLY[-1]=$before${COMPREPLY[-1]}
  done
}

# The tracker modules libopenmpt reads, by their usual extensions.
_demopack_tune_exts="mod s3m xm it mptm stm 669 mtm med okt far ult umx dbm dsm amf psm mt2 gdm imf j2b ptm dmf"
# What `demopack record OUT` can write.
_demopack_record_exts="mp4 mkv webm nut png"

_demopack() {
  local program=${COMP_WORDS[0]} cur=${COMP_WORDS[COMP_CWORD]}
  COMPREPLY=()
  # bash splits "E=dir" at "=" into "E" "=" "dir" (or "E" "=" right after the "="): put
  # the word back together; `end` is where it starts.
  local end=$COMP_CWORD
  if [[ $cur == "=" && $COMP_CWORD -ge 2 ]]; then
    cur="${COMP_WORDS[COMP_CWORD - 1]}="
    end=$((COMP_CWORD - 1))
  elif [[ $COMP_CWORD -ge 3 && ${COMP_WORDS[COMP_CWORD - 1]} == "=" ]]; then
    cur="${COMP_WORDS[COMP_CWORD - 2]}=$cur"
    end=$((COMP_CWORD - 2))
  fi
  local prev=${COMP_WORDS[end - 1]}
  [[ $program == */* || $(type -t "$program") == file ]] || program=demopack

  # The command words so far, and the positionals after them.
  local -a command=() positionals=()
  local i word after_dashes=0 skip_value=0
  for ((i = 1; i < end; i++)); do
    word=${COMP_WORDS[i]}
    if [[ $word == "=" || ${COMP_WORDS[i + 1]-} == "=" ]]; then
      continue   # the pieces of an earlier L=DIR
    fi
    if ((skip_value)); then skip_value=0; continue; fi
    if ((!after_dashes)) && [[ $word == -* ]]; then
      [[ $word == -- ]] && { after_dashes=1; continue; }
      if [[ $word != *=* ]]; then
        _demopack_options "$program" "${command[@]}"
        [[ " $_demopack_valued " == *" $word "* ]] && skip_value=1
      fi
      continue
    fi
    case "${command[*]}" in
      "") command=("$word") ;;
      module | drive) command+=("$word") ;;
      *) positionals+=("$word") ;;
    esac
  done

  # The value of an option.
  if ((skip_value)); then
    case $prev in
      --tune) _demopack_add_files "$cur" $_demopack_tune_exts ;;
      --screenshot) _demopack_add_files "$cur" png ;;
      --wav) _demopack_add_files "$cur" wav ;;
      --capture) _demopack_add_files "$cur" cap ;;
      --input | --input-log) _demopack_add_files "$cur" txt ;;
      --drive)
        if [[ $cur == ?=* ]]; then
          # With "=" among the word breaks (bash's default) the shell completes only
          # the folder after it; otherwise the whole L=DIR word.
          local letter=""
          [[ ${COMP_WORDS[COMP_CWORD]} == "$cur" ]] && letter=${cur:0:2}
          _demopack_add_dirs "${cur:2}" "$letter"
        else
          _demopack_add_words "$cur" "C= D= E= F= G= H= I= J= K= L= M= N= O= P= Q= R= S= T= U= V= W= X= Y= Z="
        fi
        ;;
      --gus) _demopack_add_words "$cur" "210 220 230 240 250 260 270" ;;
      --pixel-format) _demopack_add_words "$cur" "yuv420p yuv444p" ;;
      --jobs) _demopack_add_words "$cur" "1 2 4 8" ;;
      --size) _demopack_add_words "$cur" "640x480 1280x960 1600x1200 1920x1440 2560x1920 3840x2880" ;;
      --keys) _demopack_add_words "$cur" "Enter Esc Backspace Tab Space Up Down Left Right" ;;
      *) ;;   # a number or a text of one's own
    esac
    _demopack_nospace
    return 0
  fi

  _demopack_options "$program" "${command[@]}"
  if ((!after_dashes)) && [[ $cur == -* ]]; then
    _demopack_add_words "$cur" "$_demopack_opts"
    return 0
  fi

  case "${command[*]}" in
    "") _demopack_add_words "$cur" "run record verify list module drive" ;;
    module) _demopack_add_words "$cur" "pack unpack" ;;
    drive) _demopack_add_words "$cur" "export" ;;
    "drive export") ((${#positionals[@]} == 0)) && _demopack_add_dirs "$cur" ;;
    verify) ((${#positionals[@]} == 0)) && _demopack_add_files "$cur" manifest.json ;;
    "module pack" | "module unpack") ((${#positionals[@]} < 2)) && _demopack_add_files "$cur" ;;
    record)
      if ((${#positionals[@]} == 0)); then
        _demopack_add_files "$cur" $_demopack_record_exts
      else
        _demopack_programs "$program"
        _demopack_add_words "$cur" "$_demopack_program_names"
        _demopack_add_files "$cur" bat
      fi
      ;;
    run)
      _demopack_programs "$program"
      _demopack_add_words "$cur" "$_demopack_program_names"
      _demopack_add_files "$cur" bat
      ;;
  esac
  _demopack_nospace
  return 0
}

# A folder or an "L=" goes on being completed: no blank after it.
_demopack_nospace() {
  local word
  for word in "${COMPREPLY[@]}"; do
    if [[ $word == */ || $word == *= ]]; then
      compopt -o nospace 2>/dev/null
      return
    fi
  done
}

complete -F _demopack demopack
