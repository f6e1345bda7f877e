// The two ways the page writes a failure. A failure is either a plain text (every error of a
// backend command, exactly as the backend wrote it) or an error object with a kind name and a
// message (errors the page raises itself, and errors of the script environment).

interface ErrorObject {
  name: string;
  message: string;
}

// Error objects are recognised by shape, not by class: a WebCrypto DOMException, or an error
// made in another realm, is as much an error object as an Error made here.
export function isErrorObject(value: unknown): value is ErrorObject {
  return (
    typeof value === "object" &&
    value !== null &&
    typeof (value as ErrorObject).name === "string" &&
    typeof (value as ErrorObject).message === "string"
  );
}

// For the screen: an error object's message alone, any other value's text form.
export function errorText(error: unknown): string {
  return isErrorObject(error) ? error.message : String(error);
}

// For the API layer's log lines: an error object as "Kind: message", any other value's text
// form.
export function logErrorText(error: unknown): string {
  return isErrorObject(error)
    ? `${error.name}: ${error.message}`
    : String(error);
}
