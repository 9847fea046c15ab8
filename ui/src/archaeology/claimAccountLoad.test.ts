import { describe, expect, test } from "vitest";

import type { Claim, ProvenanceExplanation } from "../ipc/provenance";
import { createClaimAccountLoad } from "./claimAccountLoad";

interface Pending {
  claim: Claim;
  resolve: (e: ProvenanceExplanation) => void;
  reject: (reason: unknown) => void;
}

function harness() {
  const pending: Pending[] = [];
  const seen: string[] = [];
  const client = {
    explainClaim: (claim: Claim) =>
      new Promise<ProvenanceExplanation>((resolve, reject) => pending.push({ claim, resolve, reject })),
  };
  const load = createClaimAccountLoad(client, {
    loading: (busy) => seen.push(busy ? "loading" : "idle"),
    loaded: (e) => seen.push(`loaded ${e.headline}`),
    notice: (text) => seen.push(`notice ${text}`),
  });
  return { load, pending, seen };
}

const answer = (headline: string) => ({ headline }) as ProvenanceExplanation;
const settle = () => new Promise((resolve) => setTimeout(resolve, 0));
const A: Claim = { kind: "RELATION", id: "rel_a" };
const B: Claim = { kind: "ANCHOR", content_hash: "b".repeat(64) };

describe("the claim account's load", () => {
  test("asks for the claim and keeps its answer", async () => {
    const { load, pending, seen } = harness();
    load.open(A);
    expect(pending.map((p) => p.claim)).toEqual([A]);
    pending[0].resolve(answer("A"));
    await settle();
    expect(seen).toEqual(["loading", "idle", "loaded A"]);
  });

  test("an answer for a claim no longer shown is dropped, in either order", async () => {
    const { load, pending, seen } = harness();
    load.open(A);
    load.open(B);
    pending[0].resolve(answer("A"));
    await settle();
    expect(seen).toEqual(["loading", "loading"]);
    pending[1].resolve(answer("B"));
    await settle();
    expect(seen).toEqual(["loading", "loading", "idle", "loaded B"]);
  });

  test("a failure raises the notice; after closing, nothing arrives", async () => {
    const { load, pending, seen } = harness();
    load.open(A);
    pending[0].reject({ code: "NOT_FOUND", message: "relation rel_a not found" });
    await settle();
    expect(seen).toEqual(["loading", "idle", "notice Could not account for this claim: relation rel_a not found"]);
    load.open(B);
    load.close();
    pending[1].reject("invalid args");
    await settle();
    expect(seen.length).toBe(4);
  });
});
