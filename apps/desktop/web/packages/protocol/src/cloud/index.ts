export * from "./records";
export * from "./rest";
export * from "./gateway";
export * from "./speed-test";
