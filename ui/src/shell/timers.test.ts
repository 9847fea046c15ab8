import { afterEach, beforeEach, expect, test, vi } from "vitest";
import { ACTIVITY_RELOAD_MS, restartableTimer } from "./timers";

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

test("ten restarts within 200 ms run the action once, 250 ms after the last", () => {
  const action = vi.fn();
  const timer = restartableTimer(ACTIVITY_RELOAD_MS, action);
  for (let i = 0; i < 10; i += 1) {
    timer.restart();
    vi.advanceTimersByTime(20);
  }
  // The last restart was 20 ms ago.
  vi.advanceTimersByTime(ACTIVITY_RELOAD_MS - 21);
  expect(action).not.toHaveBeenCalled();
  vi.advanceTimersByTime(1);
  expect(action).toHaveBeenCalledTimes(1);
  vi.advanceTimersByTime(5000);
  expect(action).toHaveBeenCalledTimes(1);
});

test("restarts apart from each other run once each; cancel drops the pending run", () => {
  const action = vi.fn();
  const timer = restartableTimer(90, action);
  timer.restart();
  vi.advanceTimersByTime(90);
  timer.restart();
  vi.advanceTimersByTime(90);
  expect(action).toHaveBeenCalledTimes(2);
  timer.restart();
  timer.cancel();
  vi.advanceTimersByTime(1000);
  expect(action).toHaveBeenCalledTimes(2);
});
