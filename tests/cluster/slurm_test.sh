#!/usr/bin/env bash
# End-to-end test of molvane-batch on Slurm: starts a single-node cluster of
# its own (munged, slurmctld and slurmd as root, every state folder in a
# temporary directory), submits a job array of 4 shards over 200 synthetic
# spectra, waits, merges the shards and compares the merged batch.csv with a
# local run's, byte for byte. Stops everything it started.
# Usage: tests/cluster/slurm_test.sh BUILD_DIR
set -euo pipefail

build=$(cd "${1:?usage: slurm_test.sh BUILD_DIR}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
count=${SLURM_TEST_SPECTRA:-200}
shards=4

if [ "$(id -u)" -ne 0 ]; then
  echo "slurm_test: must run as root (it starts munged, slurmctld and slurmd)" >&2
  exit 1
fi
for p in munged slurmctld slurmd sbatch sinfo; do
  command -v "$p" >/dev/null || { echo "slurm_test: $p is missing (scripts/install-deps cluster)" >&2; exit 1; }
done

tmp=$(mktemp -d /tmp/molvane-slurm.XXXXXX)
pids=()
cleanup() {
  local rc=$?
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do
    for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -9 "$pid" 2>/dev/null || true
  done
  if [ $rc -ne 0 ]; then
    echo "slurm_test: failed; daemon logs follow" >&2
    tail -n 30 "$tmp"/*.log >&2 2>/dev/null || true
  fi
  rm -rf "$tmp"
  exit $rc
}
trap cleanup EXIT

# A free TCP port on this host.
free_port() {
  /usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

# munge with its own key, socket and state.
mkdir -p "$tmp/munge" "$tmp/state" "$tmp/spool"
chmod 0700 "$tmp/munge"
dd if=/dev/urandom of="$tmp/munge/munge.key" bs=1024 count=1 status=none
chmod 0400 "$tmp/munge/munge.key"
socket="$tmp/munge/munge.socket"
munged --force --foreground --key-file="$tmp/munge/munge.key" --socket="$socket" \
  --pid-file="$tmp/munge/munged.pid" --log-file="$tmp/munged.log" --seed-file="$tmp/munge/munge.seed" \
  2>>"$tmp/munged.out" &
pids+=($!)
for _ in $(seq 50); do [ -S "$socket" ] && break; sleep 0.1; done
[ -S "$socket" ] || { echo "slurm_test: munged did not start" >&2; exit 1; }

node=$(hostname -s)
cpus=$(nproc)
conf="$tmp/slurm.conf"
cat >"$conf" <<CONF
ClusterName=molvanetest
SlurmctldHost=$node
SlurmUser=root
SlurmdUser=root
SlurmctldPort=$(free_port)
SlurmdPort=$(free_port)
AuthType=auth/munge
AuthInfo=socket=$socket
CredType=cred/munge
StateSaveLocation=$tmp/state
SlurmdSpoolDir=$tmp/spool
SlurmctldPidFile=$tmp/slurmctld.pid
SlurmdPidFile=$tmp/slurmd.pid
SlurmctldLogFile=$tmp/slurmctld.log
SlurmdLogFile=$tmp/slurmd.log
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
SwitchType=switch/none
MpiDefault=none
SchedulerType=sched/builtin
SelectType=select/cons_tres
SelectTypeParameters=CR_CPU
ReturnToService=2
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
SlurmctldTimeout=30
SlurmdTimeout=30
NodeName=$node CPUs=$cpus State=UNKNOWN
PartitionName=molvane Nodes=$node Default=YES MaxTime=INFINITE State=UP
CONF
export SLURM_CONF="$conf"

slurmctld -D -i -f "$conf" >"$tmp/slurmctld.out" 2>&1 &
pids+=($!)
slurmd -D -f "$conf" -N "$node" >"$tmp/slurmd.out" 2>&1 &
pids+=($!)
ready=""
for _ in $(seq 100); do
  state=$(sinfo -h -n "$node" -o %t 2>/dev/null || true)
  case "$state" in idle*) ready=1; break ;; esac
  sleep 0.2
done
[ -n "$ready" ] || { echo "slurm_test: the node did not become idle (state '$state')" >&2; exit 1; }

# The spectra, and the local run to compare with.
"$build/tests/make_batch_spectra" "$tmp/study" "$count"
cd "$tmp/study"
set +e
"$build/molvane-batch" -q -o local manifest.csv 2>"$tmp/local.err"
local_rc=$?
[ "$local_rc" -eq 0 ] || { echo "slurm_test: the local run did not fit every spectrum" >&2; tail -n 20 "$tmp/local.err" >&2; exit 1; }
set -e

# The job array: one shard per task, K from SLURM_ARRAY_TASK_ID.
cat >"$tmp/study/fit.sbatch" <<JOB
#!/usr/bin/env bash
#SBATCH --job-name=molvane-batch
#SBATCH --output=$tmp/study/slurm-%A_%a.out
#SBATCH --cpus-per-task=$(( cpus / shards > 0 ? cpus / shards : 1 ))
cd "$tmp/study"
"$build/molvane-batch" -q -o sliced -j \${SLURM_CPUS_PER_TASK:-1} --shard $shards manifest.csv
status=\$?
# A failed fit is in the table; only a broken run fails the task.
[ \$status -le 1 ] || exit \$status
JOB
sbatch --wait --array=0-$((shards - 1)) "$tmp/study/fit.sbatch" >"$tmp/sbatch.out" ||
  { echo "slurm_test: the job array failed" >&2; cat "$tmp/sbatch.out" slurm-*.out >&2; exit 1; }
for k in $(seq 0 $((shards - 1))); do
  [ -f "sliced/batch-shard-$k-of-$shards.csv" ] || { echo "slurm_test: shard $k wrote no table" >&2; cat slurm-*.out >&2; exit 1; }
done

set +e
"$build/molvane-batch" merge sliced 2>"$tmp/merge.err"
merge_rc=$?
set -e
[ "$merge_rc" -eq "$local_rc" ] || {
  echo "slurm_test: merge ended with $merge_rc, the local run with $local_rc" >&2
  cat "$tmp/merge.err" >&2
  exit 1
}
cmp local/batch.csv sliced/batch.csv
rows=$(($(wc -l <sliced/batch.csv) - 1))
[ "$rows" -eq "$count" ] || { echo "slurm_test: $rows rows, not $count" >&2; exit 1; }
echo "slurm_test: $shards shards of $count spectra merged into the local run's table"
