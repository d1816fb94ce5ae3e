/** The address a stand-in fetch was asked for, whether it was given a text, a URL or a Request. */
export const requestUrl = (input: RequestInfo | URL): string => (input instanceof Request ? input.url : input.toString());
