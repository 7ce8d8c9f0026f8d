#!/usr/bin/env bash
# Two molvane-batch runs started together into one output folder, TRIES
# times: the same 40 fit names, two control files (the demo's and a copy
# with another noise region, so that their results differ). Every try must
# end with each batch either clean (status 0) or refused with the lock
# message (status 2), and every fit's results must be those of the control
# file its record names (told apart by the .err file of a run of each alone).
# usage: bench/batch/concurrent_batches.sh BUILD_DIR [TRIES]   (default 20)
set -uo pipefail
B=$(cd "${1:?build dir}" && pwd)
tries=${2:-20}
E=$(cd "$(dirname "$0")/../../examples" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
cp "$E/demo.dat" "$E/demo.par" . && sed 's/^noistr 1700/noistr 1600/' demo.par > demo_b.par
for c in a b; do
  p=demo.par; [ $c = b ] && p=demo_b.par
  { echo data_file,control_file,name; for i in $(seq -w 0 39); do echo demo.dat,$p,f$i; done; } > m_$c.csv
  "$B/molvane-batch" -q -j 4 -o ref_$c m_$c.csv || { echo "reference batch $c failed"; exit 1; }
done
bad=0
for t in $(seq 1 "$tries"); do
  rm -rf shared
  "$B/molvane-batch" -q -j 2 -o shared m_a.csv 2> a.err & pa=$!
  "$B/molvane-batch" -q -j 2 -o shared m_b.csv 2> b.err & pb=$!
  wait $pa; sa=$?; wait $pb; sb=$?
  verdict=ok
  for x in "a $sa" "b $sb"; do
    set -- $x
    if [ "$2" = 2 ]; then grep -q "is in use by another molvane-batch" $1.err || verdict="batch $1: status 2 without the lock message"
    elif [ "$2" != 0 ]; then verdict="batch $1: status $2: $(head -1 $1.err)"; fi
  done
  for i in $(seq -w 0 39); do
    f=shared/fits/f$i
    [ -f $f/batch-fit.json ] || { verdict="f$i: no record"; continue; }
    if grep -q demo_b.par $f/batch-fit.json; then ref=ref_b; else ref=ref_a; fi
    cmp -s $f/demo.dat.err $ref/fits/f$i/demo.dat.err || verdict="f$i: results of the other control file"
  done
  echo "try $t: a=$sa b=$sb $verdict"
  [ "$verdict" = ok ] || bad=$((bad + 1))
done
echo "$bad of $tries tries went wrong"
[ $bad = 0 ]
