// Uses of the CommonJS entry that must type-check, and misuses that must not:
// each misuse is marked with an expected error, so tsc fails when one checks.
import registry = require('hivekit');

const key = 'HKEY_CURRENT_USER\\Software\\Example';

const theme: string = registry.getString(key, 'Theme', 'light');
const [names, data] = registry.getKeyValues('Software\\Example');
names satisfies string[];
data satisfies string[];
const width: number = registry.getUInt32(key, 'Width', 800);
const widthOrZero: number = registry.getUInt32(key, 'Width');
const written: boolean =
  registry.setUInt32(key, 'Width', 1024) &&
  registry.setString(key, 'Theme', 'dark') &&
  registry.setBinaryValue(key, 'Token', 'abc') &&
  registry.deleteKey(key, 'Theme');
const derived: string = registry.getRegistryKeyName('café');
const path: registry.RegistryPath = key;
const { getString } = registry;
getString(path, '', '');
void [theme, width, widthOrZero, written, derived];

// @ts-expect-error a path is text
registry.getString(42, 'x', 'y');
// @ts-expect-error the default is required: an omitted one answers "undefined"
registry.getString(key, 'Theme');
// @ts-expect-error the data are required: omitted, the text "undefined" is stored
registry.setString(key, 'Theme');
// @ts-expect-error a number is stored, not an object
registry.setUInt32(key, 'Width', { a: 1 });
// @ts-expect-error the value is required
registry.setUInt32(key, 'Width');
// @ts-expect-error the data are required
registry.setBinaryValue(key, 'Token');
// @ts-expect-error the value name is required: omitted, the value "undefined" is deleted
registry.deleteKey(key);
// @ts-expect-error the name is required
registry.getRegistryKeyName();
// @ts-expect-error getString answers text
const notANumber: number = registry.getString(key, 'Theme', 'light');
// @ts-expect-error the writers answer booleans
const notText: string = registry.setString(key, 'Theme', 'dark');
// @ts-expect-error there is no such function
registry.getValue(key, 'Theme');
void [notANumber, notText];
