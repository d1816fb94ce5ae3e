import { describe, expect, it } from "vitest";
import { CloudEvent, Device, PairingCode, PlacementLocation, SessionPage, wire, type Schema } from "@halvane/protocol";

// The cloud's records held against what the cloud writes: the recorder's own device codec, the
// stand-in cloud's routes and the recorder's placement locations.

const DEVICE = {
  id: "00000000-0000-4000-8000-000000000001",
  owner: "u1",
  name: "Basement PC",
  role: "storageBox",
  lastSeen: null,
  online: false,
  syncClipList: false,
  capabilities: ["playback"],
};

const without = <T extends object, K extends keyof T>(value: T, key: K): Omit<T, K> => {
  const copy = { ...value };
  delete copy[key];
  return copy;
};

const faults = (schema: Schema<unknown>, value: unknown) => {
  const decoded = wire.decode(schema, value);
  return decoded.ok ? [] : decoded.issues.map((i) => `${i.path}: ${i.message}`);
};

describe("the cloud's records", () => {
  it.each([
    ["a device as the recorder's codec writes it", Device, DEVICE],
    ["a device from a cloud that names no capabilities", Device, { ...without(DEVICE, "capabilities"), lastSeen: 1_700_000_000_000 }],
    ["a pairing code, its expiry in Unix milliseconds", PairingCode, { code: "AB-CD", expiresAt: 1_900_000_000_000 }],
    ["the last page of sessions", SessionPage, { sessions: [], nextCursor: null }],
    ["a device location on one volume", PlacementLocation, { type: "device", deviceId: "d1", volumeId: "v1" }],
    ["a device location with no volume", PlacementLocation, { type: "device", deviceId: "d1" }],
    ["a device pushed as updated", CloudEvent, { type: "deviceUpdated", device: DEVICE }],
  ] as const)("admits %s", (_name, schema, value) => expect(faults(schema, value)).toEqual([]));

  it.each([
    ["a device without its role", Device, without(DEVICE, "role"), ["$.role: missing from Device"]],
    ["a pairing code's expiry as a date text", PairingCode, { code: "AB-CD", expiresAt: "2030-01-01T00:00:00Z" }, ['$.expiresAt: expected integer, got string "2030-01-01T00:00:00Z"']],
    ["a volume written as null: the recorder leaves it out", PlacementLocation, { type: "device", deviceId: "d1", volumeId: null }, ["$.volumeId: expected string, got null"]],
  ] as const)("refuses %s", (_name, schema, value, expected) => expect(faults(schema, value)).toEqual(expected));
});
