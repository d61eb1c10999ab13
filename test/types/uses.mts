// Uses of the ES module entry, default and named, that must type-check, and
// misuses, each marked with an expected error, that must not.
import registry, { getString, getKeyValues, setString, deleteKey, type RegistryPath } from 'hivekit';

const key: RegistryPath = 'HKEY_CURRENT_USER\\Software\\Example';

const theme: string = getString(key, 'Theme', 'light');
const same: string = registry.getString(key, 'Theme', 'light');
const [names]: [string[], string[]] = getKeyValues('Software\\Example');
const written: boolean = setString(key, 'Theme', 'dark') && deleteKey(key, 'Theme');
registry.setUInt32(key, 'Width', 1024) satisfies boolean;
void [theme, same, names, written];

// @ts-expect-error a path is text
getString(42, 'x', 'y');
// @ts-expect-error the data are required
setString(key, 'Theme');
// @ts-expect-error a number is stored, not an object
registry.setUInt32(key, 'Width', { a: 1 });
// @ts-expect-error the value name is required
deleteKey(key);
