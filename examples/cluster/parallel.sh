#!/usr/bin/env bash
# Fits a manifest across several hosts with GNU parallel: one slice per
# host, each slice on all of that host's cores. The current folder (with
# manifest.csv, the data and the output folder) must be shared by every host
# at the same path, and molvane-batch be on every host's PATH.
#     examples/cluster/parallel.sh hosts.txt manifest.csv results
# hosts.txt lists one ssh login per line (":" is this host). Afterwards
# results/batch.csv holds every fit, as a run on one machine would.
set -euo pipefail
hosts=${1:?usage: parallel.sh HOSTS_FILE MANIFEST OUTPUT_FOLDER}
manifest=${2:?usage: parallel.sh HOSTS_FILE MANIFEST OUTPUT_FOLDER}
out=${3:?usage: parallel.sh HOSTS_FILE MANIFEST OUTPUT_FOLDER}
n=$(grep -cv '^\s*$' "$hosts")

# -j1: one slice per host at a time; --workdir .: the same folder there.
parallel --will-cite --sshloginfile "$hosts" --workdir . -j1 --halt never \
  molvane-batch -q -o "$out" --shard {}/"$n" "$manifest" ::: $(seq 0 $((n - 1))) || true
molvane-batch merge "$out"
