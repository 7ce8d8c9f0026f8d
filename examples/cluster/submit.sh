#!/usr/bin/env bash
# Submits the job array of molvane-batch.sbatch with SHARDS slices (default
# 4) and a merge job that starts only when every slice has ended
# successfully (--dependency=afterok). Run it from the folder that holds
# manifest.csv:
#     MOLVANE_BATCH=/path/to/build/molvane-batch examples/cluster/submit.sh 8
set -eu
here=$(cd "$(dirname "$0")" && pwd)
shards=${1:-4}
batch=${MOLVANE_BATCH:-$(command -v molvane-batch || true)}
if [ -z "$batch" ]; then
  echo "submit.sh: set MOLVANE_BATCH to the molvane-batch program (it is not on PATH)" >&2
  exit 2
fi
export MOLVANE_BATCH=$batch
jobid=$(sbatch --parsable --export=ALL --array=0-$((shards - 1)) "$here/molvane-batch.sbatch")
jobid=${jobid%%;*}
merge=$(sbatch --parsable --export=ALL --dependency=afterok:"$jobid" --job-name=molvane-merge \
  --output=molvane-merge-%j.out --wrap "\"$batch\" merge results")
echo "fits: job array $jobid ($shards slices); merge: job $merge, after every slice has ended"
