import { describe, expect, test } from "vitest";
import { StateCache, stateCacheKey } from "./stateCache";

describe("the state cache", () => {
  test("keys read project@instant", () => {
    expect(stateCacheKey("prj_1", 1700000000000)).toBe("prj_1@1700000000000");
    expect(stateCacheKey("prj_1", -1)).toBe("prj_1@-1");
  });

  test("holds 240 states; the 241st drops the first one inserted", () => {
    const cache = new StateCache<number>();
    for (let i = 0; i < 240; i++) cache.set(`p@${i}`, i);
    expect(cache.size).toBe(240);
    expect(cache.get("p@0")).toBe(0);
    cache.set("p@240", 240);
    expect(cache.size).toBe(240);
    expect(cache.get("p@0")).toBeUndefined();
    expect(cache.get("p@1")).toBe(1);
    expect(cache.get("p@240")).toBe(240);
  });

  test("a hit does not refresh an entry", () => {
    const cache = new StateCache<string>(3);
    cache.set("a", "A");
    cache.set("b", "B");
    cache.set("c", "C");
    expect(cache.get("a")).toBe("A"); // read, but still the oldest
    cache.set("d", "D");
    expect(cache.get("a")).toBeUndefined();
    expect([cache.get("b"), cache.get("c"), cache.get("d")]).toEqual(["B", "C", "D"]);
  });

  test("clear empties it", () => {
    const cache = new StateCache<number>();
    cache.set("a", 1);
    cache.clear();
    expect(cache.size).toBe(0);
    expect(cache.get("a")).toBeUndefined();
  });
});
