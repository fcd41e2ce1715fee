"""Runs the cluster frame benchmark with the slaves in another network namespace, across the
harness's bridge (veth links), beside its baselines on the same path:

    PYTHONPATH=tests python3 -m harness --hosts 2 --timeout 600 -- \\
        python3 bench/framework/veth.py build/release/bin/bench_framework [ARGS...]

The master runs on host 0, the slave processes enter host 1's namespace."""

import os
import subprocess
import sys

import harness

s = harness.session()
binary, args = sys.argv[1], sys.argv[2:]
env = dict(os.environ, AMBREL_BENCH_MASTER=s.hosts[0]["address"],
           AMBREL_BENCH_SLAVE_NETNS="/var/run/netns/" + s.hosts[1]["netns"])
args = args or ["--benchmark_filter=RoundTrip|RawSendAckFrameRecord/[12]/|ClusterFrame/[12]/"]
sys.exit(subprocess.call(["ip", "netns", "exec", s.hosts[0]["netns"], binary] + args, env=env))
