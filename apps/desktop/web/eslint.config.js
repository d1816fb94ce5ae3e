// The web workspace's lint: typescript-eslint's type-checked rules (the recommended set, which
// looks for faults: a promise nobody waits on, a value of type any spreading, a method torn from
// its object, an assertion the types already make) and the two rules of React's hooks. A finding
// is mended, or turned off on its own line with the reason.
import js from "@eslint/js";
import tseslint from "typescript-eslint";
import reactHooks from "eslint-plugin-react-hooks";
import recordReads from "./eslint/record-reads.js";

export default tseslint.config(
  { ignores: ["node_modules/**", "dist/**"] },
  js.configs.recommended,
  ...tseslint.configs.recommendedTypeChecked,
  {
    languageOptions: { parserOptions: { projectService: true, tsconfigRootDir: import.meta.dirname } },
    plugins: { "react-hooks": reactHooks },
    rules: {
      "react-hooks/rules-of-hooks": "error",
      "react-hooks/exhaustive-deps": "error",
      // A name that starts with "_" is left unused on purpose: a parameter an interface passes, or
      // a member taken out of an object so that the rest goes on without it.
      // An async function without an await still turns a throw into a rejection, which the
      // stand-ins and the implementations of a promise-returning interface rely on; a promise that
      // nobody waits on is what no-floating-promises finds.
      "@typescript-eslint/require-await": "off",
      // A caught error of unknown type passed on as it came is not a new rejection of a non-error.
      "@typescript-eslint/prefer-promise-reject-errors": ["error", { allowThrowingUnknown: true }],
      "@typescript-eslint/no-unused-vars": ["error", { argsIgnorePattern: "^_", varsIgnorePattern: "^_", ignoreRestSiblings: true }],
    },
  },
  {
    // What the recorder, the shell and the cloud send is read through the protocol's schemas: no
    // assertion into a protocol type and no member-by-member read of an unknown value. The tests
    // build and read records as they please.
    files: ["packages/*/src/**", "src/**"],
    plugins: { "record-reads": recordReads },
    rules: {
      "record-reads/no-record-cast": "error",
      "record-reads/no-hand-read": "error",
    },
  },
  {
    // The host contract is the app's bottom floor: it takes only the protocol and its own files,
    // so nothing the floors above it build can loop back through it.
    files: ["packages/app/src/host/**"],
    rules: {
      "no-restricted-imports": ["error", { patterns: [{ group: ["../*", "@halvane/app", "@halvane/app/*"], message: "host/ stands below the rest of the app: move what it needs down into host/." }] }],
    },
  },
  {
    // The Chromium suites read the recorder's replies through Peer.ask and its frames through the
    // protocol's message records, whose types they then hold: a value asserted into a protocol
    // record there is one the tests built themselves, and its line says why no type can say it.
    // Peer.request answers nothing, so a reply read into a shape of the test's own would be an
    // assertion of void, which the compiler refuses and `as unknown as` would slip past.
    files: ["tests/e2e/**"],
    plugins: { "record-reads": recordReads },
    rules: { "record-reads/no-record-cast": "error", "record-reads/no-void-cast": "error" },
  },
  {
    // The contract tests read what the recorder wrote as it comes, before any type says what it
    // is: a record of the wrong shape is what they look for, so they read it untyped.
    files: ["tests/contract/**"],
    rules: {
      "@typescript-eslint/no-explicit-any": "off",
      "@typescript-eslint/no-unsafe-argument": "off",
      "@typescript-eslint/no-unsafe-assignment": "off",
      "@typescript-eslint/no-unsafe-call": "off",
      "@typescript-eslint/no-unsafe-member-access": "off",
      "@typescript-eslint/no-unsafe-return": "off",
    },
  },
  {
    // A test hands a mocked method to expect() or vi.mocked() to read its calls, and keeps a
    // prototype's method to put it back: neither calls it without its object.
    files: ["tests/**"],
    rules: { "@typescript-eslint/unbound-method": "off" },
  },
  { files: ["**/*.js"], ...tseslint.configs.disableTypeChecked },
);
