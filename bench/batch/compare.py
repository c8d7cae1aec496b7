# SPDX-License-Identifier: Apache-2.0
"""Times a fleet of certificates issued by one certificate authority: `ombrel-cli batch` against a shell
loop over the openssl commands that do the same per certificate (a key and a request, the certificate
signed by the CA, a .pfx), interleaved round by round so that both see the same machine load. Prints
certificates per second, wall and CPU time, and batch's rate against its floor: the chosen generator's
single-core key rate times the usable cores. The key rate comes from rsagen_bench (`--rsagen`): the
component's generator, OpenSSL's checks of each key included, since no key is used without them; the
rate of nettle alone is shown beside it. Without rsagen_bench, the rate of whole `create` runs on one
core stands in."""

import argparse
import os
import re
import random
import shutil
import statistics
import subprocess
import sys
import tempfile
import time


def run(argv, **kwargs):
    start = time.perf_counter()
    before = os.times()
    subprocess.run(argv, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, **kwargs)
    after = os.times()
    cpu = (after.children_user - before.children_user) + (after.children_system - before.children_system)
    return time.perf_counter() - start, cpu


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--cli", required=True)
    parser.add_argument("--count", type=int, default=200, help="certificates per fleet")
    parser.add_argument("--rounds", type=int, default=3, help="fleets made by each side")
    parser.add_argument("--rsagen", help="the rsagen_bench program, for the generator's key rate")
    args = parser.parse_args()
    cli = os.path.abspath(args.cli)
    rsagen = os.path.abspath(args.rsagen) if args.rsagen else None
    openssl = shutil.which("openssl")
    if not os.access(cli, os.X_OK) or not openssl:
        sys.exit("needs a built ombrel-cli and the openssl command")
    cores = len(os.sched_getaffinity(0))

    with tempfile.TemporaryDirectory(prefix="ombrel-batch-bench.") as scratch:
        os.chdir(scratch)
        with open("pass", "w") as f:
            f.write("benchmark\n")
        subprocess.run([cli, "create", "--ca", "--common-name", "Bench CA", "--days", "3650", "--password-file",
                        "pass", "--out", "ca.pfx"], check=True, stdout=subprocess.DEVNULL)
        subprocess.run([openssl, "req", "-x509", "-newkey", "rsa:2048", "-noenc", "-keyout", "ca.key", "-out",
                        "ca.crt", "-subj", "/CN=Bench CA", "-days", "3650"], check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        with open("rows.csv", "w") as f:
            f.write("common-name,san,out\n")
            for i in range(args.count):
                f.write(f"host{i}.example,host{i}.example www{i}.example,fleet/host{i}.pfx\n")
        with open("loop.sh", "w") as f:
            f.write(f"""set -e
for i in $(seq 0 {args.count - 1}); do
  {openssl} req -new -newkey rsa:2048 -noenc -keyout loop/k.pem -out loop/r.pem -subj "/CN=host$i.example" \\
    -addext "subjectAltName=DNS:host$i.example,DNS:www$i.example"
  {openssl} x509 -req -in loop/r.pem -CA ca.crt -CAkey ca.key -set_serial $((i + 2)) -days 365 \\
    -copy_extensions copy -out loop/c.pem
  {openssl} pkcs12 -export -inkey loop/k.pem -in loop/c.pem -out loop/host$i.pfx -passout file:pass
done
""")
        # The floor: keys one after another on one core.
        key_rates = {}
        if rsagen:
            env = dict(os.environ, OMBREL_BENCH_BITS="2048", OMBREL_BENCH_SCALE="0.5")
            report = subprocess.run(["taskset", "-c", "0", rsagen], check=True, env=env,
                                    capture_output=True, text=True).stdout
            for line in report.splitlines():
                fields = re.split(r"\s{2,}", line.strip())
                if len(fields) >= 7 and fields[0] == "2048" and fields[1] in ("component", "nettle"):
                    key_rates[fields[1]] = float(line.split()[-3])  # keys/s/core
        single = []
        for i in range(10):
            wall, _ = run(["taskset", "-c", "0", cli, "create", "--common-name", f"one{i}.example",
                           "--password-file", "pass", "--force", "--out", "one.pfx"])
            single.append(wall)

        batch_times, loop_times = [], []
        for _ in range(args.rounds):
            jobs = ["batch", "loop"]
            random.shuffle(jobs)
            for job in jobs:
                for folder in ("fleet", "loop"):
                    shutil.rmtree(folder, ignore_errors=True)
                    os.mkdir(folder)
                if job == "batch":
                    batch_times.append(run([cli, "batch", "rows.csv", "--signer", "ca.pfx",
                                            "--signer-password-file", "pass", "--password-file", "pass"]))
                else:
                    loop_times.append(run(["sh", "loop.sh"]))
        os.chdir("/")

    single_rate = key_rates.get("component", 1 / statistics.median(single))
    floor = single_rate * cores
    print(f"{args.count} certificates issued by one CA, {args.rounds} fleets per side, {cores} usable cores")
    print(f"{'job':<34} {'median s':>9} {'certs/s':>8} {'CPU s':>7}")
    rates = {}
    for name, times in (("ombrel-cli batch", batch_times), ("shell loop over openssl", loop_times)):
        wall = statistics.median(t[0] for t in times)
        cpu = statistics.median(t[1] for t in times)
        rates[name] = args.count / wall
        print(f"{name:<34} {wall:>9.2f} {rates[name]:>8.2f} {cpu:>7.2f}")
    print(f"one create on one core: {statistics.median(single) * 1000:.0f} ms "
          f"({1 / statistics.median(single):.2f}/s)")
    if key_rates:
        print(f"keys/s on one core: component (nettle + OpenSSL's checks) {key_rates['component']:.2f}, "
              f"nettle alone {key_rates.get('nettle', 0):.2f}")
    print(f"floor: {single_rate:.2f}/s x {cores} = {floor:.2f} certificates/s")
    print(f"batch / floor: {rates['ombrel-cli batch'] / floor:.2f} (target 0.9); "
          f"batch / loop: {rates['ombrel-cli batch'] / rates['shell loop over openssl']:.2f} (target 2.5)")


if __name__ == "__main__":
    main()
