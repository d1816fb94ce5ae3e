import type { MediaPlacement, Session } from "@halvane/protocol";

// The places a recording's copies are at.

export type StoragePlace = { type: "thisPc" } | { type: "storageBox"; deviceId: string } | { type: "cloud" };

export function placeOf(location: MediaPlacement["location"], thisPcId: string | null): StoragePlace {
  if (location.type === "cloud") return { type: "cloud" };
  return location.deviceId === thisPcId ? { type: "thisPc" } : { type: "storageBox", deviceId: location.deviceId };
}

export function samePlace(a: StoragePlace, b: StoragePlace): boolean {
  return a.type === "storageBox" ? b.type === "storageBox" && a.deviceId === b.deviceId : a.type === b.type;
}

export function placesOf(copies: readonly MediaPlacement[], thisPcId: string | null): StoragePlace[] {
  const out: StoragePlace[] = [];
  for (const p of copies) {
    if (p.state !== "present") continue;
    const place = placeOf(p.location, thisPcId);
    if (!out.some((o) => samePlace(o, place))) out.push(place);
  }
  return out;
}

export function placeName(place: StoragePlace, namer: (deviceId: string) => string | null): string {
  if (place.type === "thisPc") return "This PC";
  if (place.type === "cloud") return "Cloud";
  return namer(place.deviceId) ?? "Storage box";
}

export function storedLabel(session: Session, thisPcId: string | null, namer: (deviceId: string) => string | null): string | null {
  const places = placesOf(session.placements, thisPcId);
  return places.length ? places.map((p) => placeName(p, namer)).join(" · ") : null;
}
