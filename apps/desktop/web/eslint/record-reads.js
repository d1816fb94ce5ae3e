// Lint rules for how the page reads what the recorder, the shell and the cloud send: a record is
// typed by the protocol package and read through its schema (`wire.decode`, or a reader built on
// it), never asserted into a type or read member by member by hand.
// Each rule needs the type checker (typescript-eslint's parser services).
import path from "node:path";
import ts from "typescript";

const PROTOCOL_SOURCE = `${path.sep}packages${path.sep}protocol${path.sep}src${path.sep}`;

const inProtocol = (fileName) => path.normalize(fileName).includes(PROTOCOL_SOURCE);

function services(context) {
  const parser = context.sourceCode.parserServices;
  if (!parser?.program || !parser.esTreeNodeToTSNodeMap) throw new Error(`${context.id} needs type information (parserOptions.projectService)`);
  return { program: parser.program, checker: parser.program.getTypeChecker(), toTs: (node) => parser.esTreeNodeToTSNodeMap.get(node) };
}

/** The protocol type a type reference names, followed through imports; null for another or a type parameter. */
function protocolName(checker, typeName) {
  let symbol = checker.getSymbolAtLocation(typeName);
  if (!symbol) return null;
  if (symbol.flags & ts.SymbolFlags.Alias) symbol = checker.getAliasedSymbol(symbol);
  const declarations = symbol.declarations ?? [];
  if (declarations.length === 0 || declarations.some((d) => ts.isTypeParameterDeclaration(d))) return null;
  // The package's interfaces are the services it talks through (a socket, a client), not records.
  if (declarations.every((d) => ts.isInterfaceDeclaration(d))) return null;
  return declarations.some((d) => inProtocol(d.getSourceFile().fileName)) ? symbol.getName() : null;
}

/** Every protocol type named anywhere in a type node: `T`, `T[]`, `Promise<T>`, `T | null`, `T["member"]`, `Variant<T, "x">`. */
function protocolNamesIn(checker, typeNode) {
  const found = new Set();
  const visit = (node) => {
    if (ts.isTypeReferenceNode(node) || ts.isExpressionWithTypeArguments(node)) {
      const name = protocolName(checker, ts.isTypeReferenceNode(node) ? node.typeName : node.expression);
      if (name) found.add(name);
    }
    if (ts.isTypeQueryNode(node)) return;
    ts.forEachChild(node, visit);
  };
  visit(typeNode);
  return [...found];
}

const noRecordCast = {
  meta: {
    type: "problem",
    docs: { description: "A value is made a protocol record by reading it through its schema, not by a type assertion." },
    messages: {
      cast: "`{{text}}` asserts a value into the protocol's {{names}}: read it through the record's schema (wire.decode or its reader), or say on the line why no type can say it.",
    },
    schema: [],
  },
  create(context) {
    const { checker, toTs } = services(context);
    const check = (node) => {
      const annotation = node.typeAnnotation;
      // An empty list or a null given its type where it is made is built here, not read.
      if ((node.expression.type === "ArrayExpression" && node.expression.elements.length === 0) || (node.expression.type === "Literal" && node.expression.value === null)) return;
      if (annotation.type === "TSTypeReference" && annotation.typeName.type === "Identifier" && annotation.typeName.name === "const") return;
      const names = protocolNamesIn(checker, toTs(annotation));
      if (names.length > 0)
        context.report({ node, messageId: "cast", data: { text: context.sourceCode.getText(annotation), names: names.join(", ") } });
    };
    return { TSAsExpression: check, TSTypeAssertion: check };
  },
};

const isBareObject = (type) => type.flags & ts.TypeFlags.NonPrimitive;
const isUnknown = (type) => type.flags & (ts.TypeFlags.Unknown | ts.TypeFlags.Any);

const noHandRead = {
  meta: {
    type: "problem",
    docs: { description: "A value of unknown shape is read through a schema, not member by member." },
    messages: {
      handRead:
        "`{{text}}` reads a value of unknown shape member by member: declare its record in the protocol package and read it with wire.decode, or say on the line why it is no record.",
    },
    schema: [],
  },
  create(context) {
    const { checker, toTs } = services(context);
    return {
      // `"clips" in answer` on a value narrowed from unknown only to "some object".
      BinaryExpression(node) {
        if (node.operator !== "in" || node.left.type === "PrivateIdentifier") return;
        const right = checker.getTypeAtLocation(toTs(node.right));
        if (isBareObject(right) || isUnknown(right)) context.report({ node, messageId: "handRead", data: { text: context.sourceCode.getText(node) } });
      },
    };
  },
};

const noVoidCast = {
  meta: {
    type: "problem",
    docs: { description: "What answers nothing, such as a request whose reply is read elsewhere, is not asserted into a shape." },
    messages: {
      voidCast: "`{{text}}` asserts a value of type void into a shape: a request's reply is read through the call that reads its body (Peer.ask), not by an assertion.",
    },
    schema: [],
  },
  create(context) {
    const { checker, toTs } = services(context);
    return {
      // The outermost assertion of a chain such as `x as unknown as T`, judged by what it starts from.
      TSAsExpression(node) {
        if (node.parent.type === "TSAsExpression") return;
        let inner = node.expression;
        while (inner.type === "TSAsExpression" || inner.type === "TSTypeAssertion") inner = inner.expression;
        const type = checker.getTypeAtLocation(toTs(inner));
        if (type.flags & ts.TypeFlags.Void) context.report({ node, messageId: "voidCast", data: { text: context.sourceCode.getText(node) } });
      },
    };
  },
};

export default {
  meta: { name: "record-reads" },
  rules: { "no-record-cast": noRecordCast, "no-hand-read": noHandRead, "no-void-cast": noVoidCast },
};
