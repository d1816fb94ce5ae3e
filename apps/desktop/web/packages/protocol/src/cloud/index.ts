export * from "./rest";
export * from "./gateway";
export * from "./speed-test";
