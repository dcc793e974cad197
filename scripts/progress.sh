# Sourced by scripts/test.sh and scripts/run.sh.

# progress_run <title> <log> <command...>: runs the command with its whole output in <log> and shows on the console
# how far a build in it has come, from Ninja's "[n/m] what" lines: on a terminal one line rewritten in place (cleared
# at the end), elsewhere one line at each tenth of the way. Returns the command's status.
progress_run() {
  local title=$1 log=$2 tty=0
  shift 2
  [ -t 1 ] && tty=1
  : >"$log"
  "$@" 2>&1 | awk -v logfile="$log" -v title="$title" -v tty="$tty" -v width="${COLUMNS:-100}" '
    { print >>logfile; fflush(logfile) }
    /^\[[0-9]+\/[0-9]+\] / {
      split(substr($1, 2, length($1) - 2), part, "/")
      done = part[1] + 0
      total = part[2] + 0
      if (total == 0) next
      pct = int(done * 100 / total)
      if (tty) {
        line = sprintf("      %s: %d/%d (%d%%) %s", title, done, total, pct, substr($0, length($1) + 2))
        printf "\r%-" (width - 1) "s", substr(line, 1, width - 1)
        shown = 1
      } else if (pct >= next_pct) {
        printf "      %s: %d/%d (%d%%)\n", title, done, total, pct
        fflush()
        next_pct = (int(pct / 10) + 1) * 10
      }
    }
    END { if (shown) printf "\r%" (width - 1) "s\r", "" }'
}
