// Node's built-in URL on the benchmark's address list; prints nanoseconds per address.
// Usage: node url_bench.mjs ADDRESS_FILE
import { readFileSync } from "node:fs";

const file = process.argv[2];
const entries = readFileSync(file, "utf8")
  .split("\n")
  .filter((line) => line !== "" && !line.startsWith("#"))
  .map((line) => line.split("\t"));

// Parses every address once; returns a checksum so the work cannot be skipped.
function round() {
  let sum = 0;
  for (const [input, base] of entries) {
    const url = base === undefined ? new URL(input) : new URL(input, base);
    sum += url.href.length;
  }
  return sum;
}

// Nanoseconds per address: the best of several trials of at least 100 ms each, after a warm-up
// (on a shared machine the fastest trial is the one least disturbed by other work).
function measure() {
  let checksum = 0;
  const warmupEnd = process.hrtime.bigint() + 300_000_000n;
  while (process.hrtime.bigint() < warmupEnd) checksum += round();
  const trials = [];
  for (let t = 0; t < 7; ++t) {
    let rounds = 0;
    const start = process.hrtime.bigint();
    let now = start;
    while (now - start < 100_000_000n) {
      checksum += round();
      ++rounds;
      now = process.hrtime.bigint();
    }
    trials.push(Number(now - start) / (rounds * entries.length));
  }
  return { ns: Math.min(...trials), checksum };
}

const { ns, checksum } = measure();
console.log(`node ${process.version} URL: ${entries.length} addresses, ${ns.toFixed(1)} ns per address (checksum ${checksum % 1000})`);
console.log(`ns_per_address=${ns.toFixed(1)}`);
