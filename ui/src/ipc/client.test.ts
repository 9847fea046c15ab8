import { describe, expect, it } from "vitest";
import { createBridge, type CallEnvelope, type Transport } from "./bridge";
import { createClient, type IpcClient } from "./client";
import type { RestorePlan } from "./types";

/** A shell stand-in that records every call and answers each with a fixed reply. */
function fakeShell(answer: (envelope: CallEnvelope) => Promise<unknown> = () => Promise.resolve("null")) {
  const calls: CallEnvelope[] = [];
  const transport: Transport = (envelope) => {
    calls.push(envelope);
    return answer(envelope);
  };
  return { calls, client: createClient(createBridge(() => transport)) };
}

const plan = {
  conflict: "NONE",
  detail: "",
  snapshot_created_at: 1,
  size: 3,
  content_hash: "a".repeat(64),
  historical_path: "a.png",
  target_path: "/p/a.png",
  current_hash: null,
  current_size: null,
  target_is_deleted: false,
  suggested_copy_path: "/p/a (restored).png",
  opaque_field: { kept: true },
} as RestorePlan;

const scope = { kind: "PROJECTS" as const, projects: ["prj_1"] };

type Case = [string, (c: IpcClient) => Promise<unknown>, string, Record<string, unknown>];

const cases: Case[] = [
  ["selectFolder", (c) => c.selectFolder(), "select_folder", {}],
  ["createProject", (c) => c.createProject("Art", "/home/a"), "create_project", { name: "Art", rootPath: "/home/a" }],
  ["deleteProject", (c) => c.deleteProject("prj_1"), "delete_project", { projectId: "prj_1" }],
  ["getEngineInfo", (c) => c.getEngineInfo(), "get_engine_info", {}],
  ["listWatchStatuses", (c) => c.listWatchStatuses(), "list_watch_statuses", {}],
  ["rescanProject", (c) => c.rescanProject("prj_1"), "rescan_project", { projectId: "prj_1" }],
  ["getProjectEvents without before", (c) => c.getProjectEvents("prj_1", 50), "get_project_events", { projectId: "prj_1", limit: 50 }],
  ["getProjectEvents with before", (c) => c.getProjectEvents("prj_1", 50, 1700), "get_project_events", { projectId: "prj_1", limit: 50, before: 1700 }],
  ["getTimeline of the whole history", (c) => c.getTimeline("prj_1", 180), "get_timeline", { projectId: "prj_1", buckets: 180 }],
  ["getTimeline of a window", (c) => c.getTimeline("prj_1", 180, { from: 10, to: 20 }), "get_timeline", { projectId: "prj_1", buckets: 180, from: 10, to: 20 }],
  ["getTimeline from the epoch", (c) => c.getTimeline("prj_1", 180, { from: 0, to: 5 }), "get_timeline", { projectId: "prj_1", buckets: 180, from: 0, to: 5 }],
  ["getProjectStateAt", (c) => c.getProjectStateAt("prj_1", 99), "get_project_state_at", { projectId: "prj_1", timestamp: 99 }],
  ["planRestore", (c) => c.planRestore("prj_1", "snp_1"), "plan_restore", { projectId: "prj_1", snapshotId: "snp_1" }],
  ["applyRestore COPY", (c) => c.applyRestore(plan, "COPY", "/tmp/x.png"), "apply_restore", { plan, mode: "COPY", copyPath: "/tmp/x.png" }],
  ["applyRestore IN_PLACE drops a copy path", (c) => c.applyRestore(plan, "IN_PLACE", "/tmp/x.png"), "apply_restore", { plan, mode: "IN_PLACE" }],
  ["applyRestore FORCE", (c) => c.applyRestore(plan, "FORCE"), "apply_restore", { plan, mode: "FORCE" }],
  ["searchHistory", (c) => c.searchHistory({ project_id: "prj_1", text: "cat", include_deleted: true }), "search_history", { query: { project_id: "prj_1", text: "cat", include_deleted: true } }],
  ["compareSnapshots", (c) => c.compareSnapshots("snp_a", "snp_b"), "compare_snapshots", { beforeSnapshotId: "snp_a", afterSnapshotId: "snp_b" }],
  ["importArtifact without archive", (c) => c.importArtifact("/i/a.png"), "import_artifact", { path: "/i/a.png", archive: false }],
  ["importArtifact archived", (c) => c.importArtifact("/i/a.png", true), "import_artifact", { path: "/i/a.png", archive: true }],
  ["listArtifacts", (c) => c.listArtifacts(60), "list_artifacts", { limit: 60 }],
  ["surveySources", (c) => c.surveySources("art_1", ["/a", "/b"]), "survey_sources", { artifactId: "art_1", roots: ["/a", "/b"] }],
  ["searchMemory", (c) => c.searchMemory("art_1", scope), "search_memory", { artifactId: "art_1", scope }],
  ["repairMemoryIndex", (c) => c.repairMemoryIndex(true), "repair_memory_index", { dryRun: true }],
  ["traceContinuity", (c) => c.traceContinuity("art_1", { kind: "EVERYTHING" }), "trace_continuity", { artifactId: "art_1", scope: { kind: "EVERYTHING" } }],
  ["explainClaim", (c) => c.explainClaim({ kind: "ANCHOR", content_hash: "b" }), "explain_claim", { claim: { kind: "ANCHOR", content_hash: "b" } }],
  ["preserveContinuityPath with a label", (c) => c.preserveContinuityPath({ nodes: ["a", "b"] }, "kept", "REQUIRE_COMPLETE_PATH"), "preserve_continuity_path", { selection: { nodes: ["a", "b"] }, label: "kept", completeness: "REQUIRE_COMPLETE_PATH" }],
  ["preserveContinuityPath with a null label", (c) => c.preserveContinuityPath({ nodes: ["a", "b"], subject_hash: "a" }, null, "AVAILABLE_MEMBERS"), "preserve_continuity_path", { selection: { nodes: ["a", "b"], subject_hash: "a" }, label: null, completeness: "AVAILABLE_MEMBERS" }],
  ["preserveContent", (c) => c.preserveContent(["a", "b"], "", "AVAILABLE_MEMBERS"), "preserve_content", { contentHashes: ["a", "b"], label: "", completeness: "AVAILABLE_MEMBERS" }],
  ["releasePreservation", (c) => c.releasePreservation("prs_1"), "release_preservation", { id: "prs_1" }],
  ["preservationsHolding", (c) => c.preservationsHolding("d".repeat(64)), "preservations_holding", { contentHash: "d".repeat(64) }],
  ["verifyObject", (c) => c.verifyObject("c".repeat(64)), "verify_object", { contentHash: "c".repeat(64) }],
  ["verifyIntegrity of everything", (c) => c.verifyIntegrity({ kind: "EVERYTHING" }), "verify_integrity", { scope: { kind: "EVERYTHING" } }],
  ["planRepair", (c) => c.planRepair("e".repeat(64)), "plan_repair", { contentHash: "e".repeat(64) }],
  ["repairObject", (c) => c.repairObject("e".repeat(64)), "repair_object", { contentHash: "e".repeat(64) }],
  ["cancelMemoryWork", (c) => c.cancelMemoryWork(), "cancel_memory_work", {}],
  ["getMaintenanceLog of everything", (c) => c.getMaintenanceLog(), "get_maintenance_log", { contentHash: null }],
  ["getMaintenanceLog of one content", (c) => c.getMaintenanceLog("d".repeat(64)), "get_maintenance_log", { contentHash: "d".repeat(64) }],
  ["withdrawCustody", (c) => c.withdrawCustody({ kind: "ARCHIVED_ARTIFACT", id: "art_1" }), "withdraw_custody", { target: { kind: "ARCHIVED_ARTIFACT", id: "art_1" } }],
  ["applyRetention", (c) => c.applyRetention({ KEEP_DAYS: 30 }), "apply_retention", { policy: { KEEP_DAYS: 30 } }],
  ["collectGarbage", (c) => c.collectGarbage(false), "collect_garbage", { dryRun: false }],
  ["exportDiagnostics", (c) => c.exportDiagnostics(), "export_diagnostics", {}],
];

describe("command wrappers", () => {
  it.each(cases)("%s sends its command with exactly its arguments", async (_label, run, name, args) => {
    const { calls, client } = fakeShell();
    await run(client);
    expect(calls).toEqual([{ cmd: name, args }]);
  });

  it("has one wrapper per command the interface calls, each sending a distinct name", async () => {
    const { calls, client } = fakeShell();
    const wrappers = Object.values(client) as ((...args: unknown[]) => Promise<unknown>)[];
    expect(wrappers).toHaveLength(61);
    await Promise.all(wrappers.map((wrapper) => wrapper("x", "y", "z")));
    const names = calls.map((call) => call.cmd);
    expect(new Set(names).size).toBe(61);
    for (const name of names) expect(name).toMatch(/^[a-z]+(_[a-z]+)*$/);
  });

  it("resolves with the answer as the engine wrote it", async () => {
    const reply = { data_dir: "/d", media_base_url: "kelvoran://localhost", portable: false, extra: [1] };
    const { client } = fakeShell(() => Promise.resolve(JSON.stringify(reply)));
    await expect(client.getEngineInfo()).resolves.toEqual(reply);
  });

  it("rejects with the engine's failure object unchanged", async () => {
    const failure = { code: "NOT_FOUND", message: "project prj_9 not found" };
    const { client } = fakeShell(() => Promise.reject(new Error(JSON.stringify({ failure }))));
    await expect(client.getProjectStats("prj_9")).rejects.toEqual(failure);
  });

  it("rejects with the shell's plain text unchanged", async () => {
    const { client } = fakeShell(() => Promise.reject(new Error(JSON.stringify({ text: "missing field `projectId`" }))));
    await expect(client.deleteProject("prj_1")).rejects.toBe("missing field `projectId`");
  });

  it("sends the restore plan back with every field it carried", async () => {
    const { calls, client } = fakeShell();
    await client.applyRestore(plan, "COPY", "/c.png");
    expect((calls[0].args.plan as RestorePlan).opaque_field).toEqual({ kept: true });
  });
});
