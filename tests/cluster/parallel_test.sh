#!/usr/bin/env bash
# End-to-end test of molvane-batch under GNU parallel: the shards of a
# manifest run as parallel jobs (as they would on several hosts sharing the
# output folder), are merged, and the merged batch.csv must equal a local
# run's byte for byte.
# Usage: tests/cluster/parallel_test.sh BUILD_DIR
set -euo pipefail

build=$(cd "${1:?usage: parallel_test.sh BUILD_DIR}" && pwd)
count=${PARALLEL_TEST_SPECTRA:-60}
shards=3
command -v parallel >/dev/null || { echo "parallel_test: GNU parallel is missing (scripts/install-deps cluster)" >&2; exit 1; }

tmp=$(mktemp -d /tmp/molvane-parallel.XXXXXX)
trap 'rm -rf "$tmp"' EXIT
"$build/tests/make_batch_spectra" "$tmp/study" "$count"
cd "$tmp/study"

set +e
"$build/molvane-batch" -q -o local manifest.csv 2>"$tmp/local.err"
local_rc=$?
[ "$local_rc" -eq 0 ] || { echo "parallel_test: the local run did not fit every spectrum" >&2; tail -n 20 "$tmp/local.err" >&2; exit 1; }
# One job per shard, two cores each; {} is the shard number.
parallel --will-cite --halt never -j "$shards" \
  "$build/molvane-batch" -q -j 2 -o sliced --shard {}/$shards manifest.csv ::: $(seq 0 $((shards - 1))) \
  2>"$tmp/parallel.err"
"$build/molvane-batch" merge sliced 2>"$tmp/merge.err"
merge_rc=$?
set -e

for k in $(seq 0 $((shards - 1))); do
  [ -f "sliced/batch-shard-$k-of-$shards.csv" ] || { echo "parallel_test: shard $k wrote no table" >&2; cat "$tmp/parallel.err" >&2; exit 1; }
done
[ "$merge_rc" -eq "$local_rc" ] || { echo "parallel_test: merge ended with $merge_rc, the local run with $local_rc" >&2; cat "$tmp/merge.err" >&2; exit 1; }
cmp local/batch.csv sliced/batch.csv
rows=$(($(wc -l <sliced/batch.csv) - 1))
[ "$rows" -eq "$count" ] || { echo "parallel_test: $rows rows, not $count" >&2; exit 1; }
echo "parallel_test: $shards shards of $count spectra under GNU parallel merged into the local run's table"
