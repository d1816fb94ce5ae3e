export { App, type AppProps } from "./App/App";
export * from "./App/routes";
export * from "./host/host";
export { AppStore } from "./state/store";
export * from "./state/preferences";
export { StartupScreen } from "./components/shell/StartupScreen";
export { suppressNativeContextMenu } from "./ui/focus";
export { UrlDerivatives, type DerivativesAdapter } from "./lib/derivatives";
