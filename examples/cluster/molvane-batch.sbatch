#!/usr/bin/env bash
# A Slurm job array that fits a manifest in 4 slices, one per array task.
# Submit from the folder that holds manifest.csv (the output folder must be
# on a file system every node sees):
#     sbatch --array=0-3 molvane-batch.sbatch
# then, when every task has ended, join the slices into one table:
#     molvane-batch merge results
# For N slices use --array=0-(N-1) and change SHARDS below to match.
#SBATCH --job-name=molvane-batch
#SBATCH --cpus-per-task=16
#SBATCH --time=04:00:00
#SBATCH --output=molvane-batch-%A_%a.out

SHARDS=4

# The slice number K comes from SLURM_ARRAY_TASK_ID; each task uses the
# cores Slurm gave it. A rerun of the same array skips fits already done.
molvane-batch --shard "$SHARDS" -j "${SLURM_CPUS_PER_TASK:-1}" -o results manifest.csv
status=$?
# Status 1: some fits failed; they are in the table. Anything else: the task broke.
[ "$status" -le 1 ] || exit "$status"
