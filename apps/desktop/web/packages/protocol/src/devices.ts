// The recorder's PC as it reports it: capture devices, screens, programs, audio tests and levels,
// diagnostics, the upload queue and its links to the cloud and Corvane.

import * as w from "./wire/schema";

// Declared in full by the records' own change; until then carried as they come.
export const CaptureDevices = w.opaque("to be declared");
export type CaptureDevices = w.Infer<typeof CaptureDevices>;
export const MonitorInfo = w.opaque("to be declared");
export type MonitorInfo = w.Infer<typeof MonitorInfo>;
export const AudioProgram = w.opaque("to be declared");
export type AudioProgram = w.Infer<typeof AudioProgram>;
export const AudioTest = w.opaque("to be declared");
export type AudioTest = w.Infer<typeof AudioTest>;
export const TrackLevel = w.opaque("to be declared");
export type TrackLevel = w.Infer<typeof TrackLevel>;
export const DiagnosticsReport = w.opaque("to be declared");
export type DiagnosticsReport = w.Infer<typeof DiagnosticsReport>;
export const UploadStatus = w.opaque("to be declared");
export type UploadStatus = w.Infer<typeof UploadStatus>;
export const CloudLink = w.opaque("to be declared");
export type CloudLink = w.Infer<typeof CloudLink>;
export const CorvaneLink = w.opaque("to be declared");
export type CorvaneLink = w.Infer<typeof CorvaneLink>;
export const PlaybackPlan = w.opaque("to be declared");
export type PlaybackPlan = w.Infer<typeof PlaybackPlan>;
