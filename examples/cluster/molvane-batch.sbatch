#!/usr/bin/env bash
# A Slurm job array that fits a manifest in slices, one per array task: the
# number of slices is the size of the array, given once, on the sbatch line.
# Submit from the folder that holds manifest.csv (the output folder must be
# on a file system every node sees), then join the slices when every task
# has ended successfully:
#     jobid=$(sbatch --parsable --array=0-3 molvane-batch.sbatch)
#     sbatch --dependency=afterok:$jobid --wrap "${MOLVANE_BATCH:-molvane-batch} merge results"
# examples/cluster/submit.sh does both. Set MOLVANE_BATCH to the program
# (e.g. /home/me/molvane/build/molvane-batch) unless it is on the nodes' PATH.
#SBATCH --job-name=molvane-batch
#SBATCH --cpus-per-task=16
#SBATCH --time=04:00:00
#SBATCH --output=molvane-batch-%A_%a.out

batch=${MOLVANE_BATCH:-$(command -v molvane-batch)}
if [ -z "$batch" ] || [ ! -x "$batch" ]; then
  echo "molvane-batch.sbatch: set MOLVANE_BATCH to the molvane-batch program (it is not on PATH)" >&2
  exit 2
fi
shards=${SLURM_ARRAY_TASK_COUNT:?submit as a job array: sbatch --array=0-N-1 molvane-batch.sbatch}

# --shard N takes the slice number from SLURM_ARRAY_TASK_ID; each task uses
# the cores Slurm gave it. A rerun of the same array skips fits already done.
"$batch" --shard "$shards" -j "${SLURM_CPUS_PER_TASK:-1}" -o results manifest.csv
status=$?
# Status 1: some fits failed; they are in the table, and the merge may run.
# Anything else: the task broke, and the merge waits for a rerun.
[ "$status" -le 1 ] || exit "$status"
exit 0
