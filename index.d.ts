// Type declarations for the CommonJS entry: module.exports is the addon's
// exports object itself, so it is declared with `export =`. The addon converts
// any argument (text by ECMAScript ToString, numbers by ToInt32) and a missing
// one reads as the text "undefined"; the declared types are the ones that make
// sense to pass, and the arguments whose omission would store or answer that
// text are required.

declare namespace hivekit {
  /**
   * A registry path: "HKEY_CURRENT_USER\\…", "HKEY_LOCAL_MACHINE\\…",
   * "HKEY_CLASSES_ROOT\\…", or a bare subkey path, which each function reads
   * in its own way.
   */
  type RegistryPath = string;

  /**
   * Reads a REG_SZ, REG_MULTI_SZ or REG_EXPAND_SZ value (expanded) of up to
   * 2,047 UTF-16 units. A bare path is searched beneath HKEY_CURRENT_USER,
   * HKEY_LOCAL_MACHINE, then HKEY_CLASSES_ROOT. Returns defaultText when no
   * such value is found.
   */
  function getString(path: RegistryPath, valueName: string, defaultText: string): string;

  /**
   * Lists the names and data of every value of a key beneath HKEY_CURRENT_USER,
   * as [names, data], index-aligned. The path takes no root prefix.
   */
  function getKeyValues(subkey: string): [names: string[], data: string[]];

  /**
   * Reads a 4-byte REG_DWORD or REG_BINARY value as a signed 32-bit number. A
   * bare path is searched beneath HKEY_CURRENT_USER, then HKEY_LOCAL_MACHINE.
   * Returns defaultValue (0 when omitted) when no such value is found.
   */
  function getUInt32(path: RegistryPath, valueName: string, defaultValue?: number): number;

  /** Stores a REG_DWORD (ToInt32 of value). Needs a root prefix; answers whether it was written. */
  function setUInt32(path: RegistryPath, valueName: string, value: number): boolean;

  /** Stores a REG_SZ. Needs a root prefix; answers whether it was written. */
  function setString(path: RegistryPath, valueName: string, data: string): boolean;

  /** The name, "_h" and a 32-bit hash of the name in decimal. Touches no key. */
  function getRegistryKeyName(name: string): string;

  /** Stores the UTF-8 bytes of a text and one zero byte as REG_BINARY. Needs a root prefix. */
  function setBinaryValue(path: RegistryPath, valueName: string, data: string): boolean;

  /** Deletes one value (never a key). True only when the value existed and was deleted. */
  function deleteKey(path: RegistryPath, valueName: string): boolean;
}

export = hivekit;
