#!/usr/bin/env bash
# Runs the Slurm recipe of the README ("Converting on many machines") on this machine: starts
# a one-node Slurm of its own (Debian's slurm-wlm; installed when missing and run as root),
# converts a list of sources with a job array of shards into one shared folder, and checks
# that the shards wrote the same files as one quodra-cli run, each once, with nothing else
# left. The daemons it started are stopped again at the end.
#
# usage: scripts/slurm_shards.sh [QUODRA_CLI] [SHARDS]
#   QUODRA_CLI defaults to build-cli/quodra-cli, else build/quodra-cli; SHARDS to 4.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
cli=${1:-}
shards=${2:-4}
if [ -z "$cli" ]; then
  for c in "$root/build-cli/quodra-cli" "$root/build/quodra-cli"; do
    if [ -x "$c" ]; then cli=$c; break; fi
  done
fi
if [ -z "$cli" ] || [ ! -x "$cli" ]; then
  echo "quodra-cli not found; build it first or pass its path" >&2
  exit 2
fi
cli=$(cd "$(dirname "$cli")" && pwd)/$(basename "$cli")

if ! command -v slurmctld >/dev/null || ! command -v slurmd >/dev/null || ! command -v sbatch >/dev/null; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "Slurm is missing: apt-get install slurm-wlm" >&2
    exit 2
  fi
  DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends slurm-wlm >/dev/null
fi

work=$(mktemp -d /tmp/quodra-slurm.XXXXXX)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

# A private cluster: its own configuration, state, ports and logs, no accounting, no munge
# (one machine, one user), plain process groups instead of cgroups.
node=$(hostname -s)
mkdir -p "$work/state" "$work/spool"
export SLURM_CONF=$work/slurm.conf
cat >"$SLURM_CONF" <<EOF
ClusterName=quodra
SlurmctldHost=$node
SlurmUser=$(id -un)
SlurmctldPort=${QUODRA_SLURMCTLD_PORT:-16817}
SlurmdPort=${QUODRA_SLURMD_PORT:-16818}
AuthType=auth/none
CredType=cred/none
StateSaveLocation=$work/state
SlurmdSpoolDir=$work/spool
SlurmctldPidFile=$work/slurmctld.pid
SlurmdPidFile=$work/slurmd.pid
SlurmctldLogFile=$work/slurmctld.log
SlurmdLogFile=$work/slurmd.log
ProctrackType=proctrack/pgid
TaskPlugin=task/none
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
SelectType=select/cons_tres
SelectTypeParameters=CR_Core
MpiDefault=none
ReturnToService=2
NodeName=$node CPUs=$(nproc) RealMemory=1000 State=UNKNOWN
PartitionName=quodra Nodes=$node Default=YES MaxTime=INFINITE State=UP
EOF

slurmctld -D -i >"$work/slurmctld.out" 2>&1 &
pids+=($!)
slurmd -D >"$work/slurmd.out" 2>&1 &
pids+=($!)
for _ in $(seq 60); do
  state=$(sinfo -h -n "$node" -o %t 2>/dev/null || true)
  case "$state" in idle*|mix*|alloc*) break ;; esac
  sleep 1
done
if ! sinfo -h -n "$node" -o %t 2>/dev/null | grep -qE '^(idle|mix|alloc)'; then
  echo "Slurm did not come up; its logs:" >&2
  tail -n 20 "$work"/slurmctld.log "$work"/slurmd.log "$work"/*.out >&2 || true
  exit 1
fi
echo "Slurm $(sinfo -V | cut -d' ' -f2) up: node $node, $(nproc) CPUs"

# Sources named alike in different folders (their outputs compete for names), listed
# NUL-separated as find -print0 writes them.
mkdir -p "$work/sources" "$work/one" "$work/shared"
samples=("$root"/samples/*.bmp)
for i in $(seq 0 23); do
  mkdir -p "$work/sources/roll$i"
  cp "${samples[$((i % ${#samples[@]}))]}" "$work/sources/roll$i/photo.bmp"
  # Every copy differs from the others by one byte of its last pixel row.
  printf "\\x$(printf %02x "$i")" | dd of="$work/sources/roll$i/photo.bmp" bs=1 seek=60 conv=notrunc status=none
done
find "$work/sources" -name '*.bmp' -print0 | sort -z >"$work/list"
count=$(tr -cd '\0' <"$work/list" | wc -c)

"$cli" -q -f png -0 --files-from "$work/list" -o "$work/one" >/dev/null

cat >"$work/convert.sh" <<EOF
#!/bin/sh
#SBATCH --cpus-per-task=1
exec "$cli" -q -j "\$SLURM_CPUS_PER_TASK" -f png -0 --files-from "$work/list" \\
    --shard "\$SLURM_ARRAY_TASK_ID/\$SLURM_ARRAY_TASK_COUNT" -o "$work/shared"
EOF
chmod +x "$work/convert.sh"
echo "sbatch --array=0-$((shards - 1)) over $count sources"
sbatch --wait --quiet --array="0-$((shards - 1))" --output="$work/task-%a.out" --error="$work/task-%a.err" \
  "$work/convert.sh"

status=0
for k in $(seq 0 $((shards - 1))); do
  n=$(wc -l <"$work/task-$k.out")
  echo "task $k: $n outputs$( [ -s "$work/task-$k.err" ] && echo ", errors: $(tr '\n' ' ' <"$work/task-$k.err")")"
  [ -s "$work/task-$k.err" ] && status=1
done
bodies() { (cd "$1" && find . -mindepth 1 -maxdepth 1 -exec sha256sum {} + | cut -d' ' -f1 | sort); }
written=$(cat "$work"/task-*.out | sort)
listed=$(find "$work/shared" -mindepth 1 -maxdepth 1 | sort)
if [ "$(bodies "$work/one")" != "$(bodies "$work/shared")" ]; then
  echo "FAIL: the shards' files differ from one run's" >&2
  status=1
fi
if [ "$written" != "$listed" ] || [ "$(echo "$written" | uniq -d)" != "" ]; then
  echo "FAIL: the outputs the tasks reported are not exactly the folder's files, once each" >&2
  status=1
fi
echo "one run: $(ls "$work/one" | wc -l) files; $shards shards: $(echo "$listed" | wc -l) files," \
  "$(find "$work/shared" -name '.*' | wc -l) hidden"
[ "$status" -eq 0 ] && echo "OK: the job array wrote the files of one run, each once, nothing else"
exit "$status"
