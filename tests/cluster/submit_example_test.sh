#!/usr/bin/env bash
# The shipped Slurm recipe (examples/cluster/submit.sh and
# molvane-batch.sbatch) run against a stand-in for sbatch that runs each
# array task and then the dependent merge job in order, with the variables
# Slurm sets: the merged batch.csv must equal a local run's byte for byte,
# the slice count must come from the array alone, and the merge must wait
# for the array by --dependency=afterok.
# Usage: tests/cluster/submit_example_test.sh BUILD_DIR EXAMPLES_DIR
set -euo pipefail

build=$(cd "${1:?usage: submit_example_test.sh BUILD_DIR EXAMPLES_DIR}" && pwd)
examples=$(cd "${2:?usage: submit_example_test.sh BUILD_DIR EXAMPLES_DIR}" && pwd)
tmp=$(mktemp -d /tmp/molvane-submit.XXXXXX)
trap 'rm -rf "$tmp"' EXIT

# sbatch: --parsable prints a job id; --array=0-M runs the script M+1 times
# with SLURM_ARRAY_TASK_ID and SLURM_ARRAY_TASK_COUNT; --wrap runs a
# command. Every call is logged; a --dependency must name an earlier job.
mkdir -p "$tmp/bin"
cat >"$tmp/bin/sbatch" <<'FAKE'
#!/usr/bin/env bash
set -u
log=${FAKE_SBATCH_LOG:?}
jobs=${FAKE_SBATCH_JOBS:?}
touch "$jobs"
id=$(( $(wc -l <"$jobs") + 100 ))
array="" wrap="" dep="" script=""
while [ $# -gt 0 ]; do
  case "$1" in
    --array=*) array=${1#--array=} ;;
    --dependency=*) dep=${1#--dependency=} ;;
    --wrap) wrap=$2; shift ;;
    --*) ;;
    *) script=$1 ;;
  esac
  shift
done
echo "sbatch array=$array dependency=$dep wrap=$wrap script=$script" >>"$log"
if [ -n "$dep" ]; then
  grep -qx "${dep#afterok:} ok" "$jobs" || { echo "dependency $dep on no finished job" >>"$log"; exit 1; }
fi
status=0
if [ -n "$array" ]; then
  last=${array#0-}
  for k in $(seq 0 "$last"); do
    SLURM_ARRAY_TASK_ID=$k SLURM_ARRAY_TASK_MIN=0 SLURM_ARRAY_TASK_COUNT=$((last + 1)) \
      SLURM_CPUS_PER_TASK=2 bash "$script" >>"$log" 2>&1 || status=1
  done
else
  bash -c "$wrap" >>"$log" 2>&1 || status=1
fi
[ "$status" -eq 0 ] && echo "$id ok" >>"$jobs" || echo "$id failed" >>"$jobs"
echo "$id"
FAKE
chmod +x "$tmp/bin/sbatch"

"$build/tests/make_batch_spectra" "$tmp/study" 12
cd "$tmp/study"
"$build/molvane-batch" -q -o local manifest.csv 2>"$tmp/local.err" ||
  { echo "submit_example_test: the local run did not fit every spectrum" >&2; exit 1; }

# molvane-batch is not on PATH: the recipe takes it from MOLVANE_BATCH.
export FAKE_SBATCH_LOG=$tmp/sbatch.log FAKE_SBATCH_JOBS=$tmp/jobs
PATH="$tmp/bin:/usr/bin:/bin" MOLVANE_BATCH="$build/molvane-batch" "$examples/cluster/submit.sh" 3 >"$tmp/submit.out" ||
  { echo "submit_example_test: submit.sh failed" >&2; cat "$tmp/submit.out" "$tmp/sbatch.log" >&2; exit 1; }
grep -q "dependency=afterok:100 " "$tmp/sbatch.log" ||
  { echo "submit_example_test: the merge does not wait for the array" >&2; cat "$tmp/sbatch.log" >&2; exit 1; }
for k in 0 1 2; do
  [ -f "results/batch-shard-$k-of-3.csv" ] || { echo "submit_example_test: slice $k wrote no table" >&2; cat "$tmp/sbatch.log" >&2; exit 1; }
done
cmp local/batch.csv results/batch.csv
# Without MOLVANE_BATCH and without molvane-batch on PATH (an empty folder
# alone: the machine may have molvane installed) the script says what to set.
mkdir -p "$tmp/empty"
bash_path=$(command -v bash)
if PATH="$tmp/empty" MOLVANE_BATCH= SLURM_ARRAY_TASK_COUNT=1 SLURM_ARRAY_TASK_ID=0 \
  "$bash_path" "$examples/cluster/molvane-batch.sbatch" 2>"$tmp/nopath.err"; then
  echo "submit_example_test: the script ran without a molvane-batch" >&2
  exit 1
fi
grep -q "set MOLVANE_BATCH" "$tmp/nopath.err"
echo "submit_example_test: 3 slices submitted, merged after the array, equal to the local run"
