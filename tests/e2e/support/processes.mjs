// Reading the process tree from /proc.
import { readdirSync, readFileSync } from "node:fs";

function statOf(pid) {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, "utf8");
    const [state, ppid] = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
    return { state, ppid: Number(ppid) };
  } catch {
    return null;  // ended meanwhile
  }
}

/** The live (not zombie) children of `pid`. */
export function childrenOf(pid) {
  const children = [];
  for (const entry of readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    const stat = statOf(entry);
    if (stat && stat.ppid === pid && stat.state !== "Z") children.push(Number(entry));
  }
  return children;
}

/** Every live process below `pid`. */
export function descendants(pid) {
  const found = [];
  const queue = [pid];
  while (queue.length) {
    for (const child of childrenOf(queue.shift())) {
      found.push(child);
      queue.push(child);
    }
  }
  return found;
}

/** The command line of a process, arguments joined by spaces ("" once it ended). */
export function commandOf(pid) {
  try {
    return readFileSync(`/proc/${pid}/cmdline`, "utf8").split("\0").join(" ");
  } catch {
    return "";
  }
}
