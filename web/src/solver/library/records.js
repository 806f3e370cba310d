// Library records and archives without the browser: ids, the archive file
// and the checks every archived program passes before it may be stored.
import { isKnownClientType } from '../clientTypes.js';

export const ARCHIVE_FORMAT = 'varkolin-programs';
export const ARCHIVE_VERSION = 1;
export const DEFAULT_OWNER_EMAIL = 'Local Solver';

export const NO_VALID_PROGRAMS = 'No valid programs found in the selected file.';

// Older records were keyed "local-" and a number; both forms name the same
// program, and the user only ever sees the number.
export function programNumber(id) {
  if (Number.isSafeInteger(id) && id >= 0) return id;
  if (typeof id === 'string') {
    const match = /^local-(\d{1,15})$/.exec(id);
    if (match) return Number(match[1]);
  }
  return null;
}

export function nextProgramId(records) {
  let largest = 0;
  for (const record of records) {
    const number = programNumber(record?.id);
    if (number !== null && number > largest) largest = number;
  }
  return largest + 1;
}

// A record read from the database is shown and reopened only through this:
// whatever another page or an older version wrote there, the dialogs get
// strings and numbers of the expected kinds, or no record at all.
export function readableRecord(raw) {
  if (raw === null || typeof raw !== 'object') return null;
  const number = programNumber(raw.id);
  if (number === null || typeof raw.prog !== 'string') return null;
  return {
    key: raw.id,
    id: number,
    name: typeof raw.name === 'string' ? raw.name : '',
    prog: raw.prog,
    prog_type: Number.isInteger(raw.prog_type) ? raw.prog_type : null,
    created_at: isIsoTime(raw.created_at) ? raw.created_at : '',
    updated_at: isIsoTime(raw.updated_at) ? raw.updated_at : '',
  };
}

// Date and time with an explicit zone, as toISOString writes them; a date
// alone or a local time is not accepted, since it would sort and age
// differently in every time zone.
const ISO_TIME = /^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}(:\d{2}(\.\d{1,9})?)?(Z|[+-]\d{2}:\d{2})$/;

export function isIsoTime(value) {
  return typeof value === 'string' && ISO_TIME.test(value) && !Number.isNaN(Date.parse(value));
}

function pad(number, width = 2) {
  return String(number).padStart(width, '0');
}

// In local time, so the name matches the clock the user read when exporting.
export function archiveFileName(userId, now = new Date()) {
  const day = `${now.getFullYear()}${pad(now.getMonth() + 1)}${pad(now.getDate())}`;
  const time = `${pad(now.getHours())}${pad(now.getMinutes())}`;
  return `varkolin_programs_user_${userId}_${day}_${time}.json`;
}

export function buildArchive(records, userId, now = new Date()) {
  return {
    format: ARCHIVE_FORMAT,
    version: ARCHIVE_VERSION,
    exported_at: now.toISOString(),
    ownerUserId: userId,
    programs: records.map((record) => ({
      source: 'local',
      name: record.name,
      prog: record.prog,
      prog_type: record.prog_type,
      created_at: record.created_at,
      updated_at: record.updated_at,
    })),
  };
}

export function archiveText(records, userId, now = new Date()) {
  return JSON.stringify(buildArchive(records, userId, now), null, 2);
}

function isPlainObject(value) {
  return value !== null && typeof value === 'object' && !Array.isArray(value);
}

// One archived program, or null when it must be left out. Only the members a
// record has are taken, each checked for its kind, so a hand-edited file can
// neither plant other members in the database nor store a value that breaks
// the page when it is read back. A missing type is left for the checker and
// missing dates are taken as now; a present but wrong one rejects the entry.
export function cleanArchivedProgram(raw, now = new Date()) {
  if (!isPlainObject(raw)) return null;
  const { name, prog } = raw;
  if (typeof name !== 'string' || name.trim() === '') return null;
  if (typeof prog !== 'string' || prog.trim() === '') return null;
  let type = null;
  if (raw.prog_type !== undefined && raw.prog_type !== null) {
    if (!isKnownClientType(raw.prog_type)) return null;
    type = raw.prog_type;
  }
  const times = {};
  for (const member of ['created_at', 'updated_at']) {
    const value = raw[member];
    if (value === undefined || value === null) times[member] = now.toISOString();
    else if (isIsoTime(value)) times[member] = new Date(value).toISOString();
    else return null;
  }
  return { name, prog, prog_type: type, ...times };
}

// Returns { programs } with at least one program, or { error }.
export function parseArchive(text, now = new Date()) {
  let value;
  try {
    value = JSON.parse(text);
  } catch {
    return { error: NO_VALID_PROGRAMS };
  }
  if (!isPlainObject(value)) return { error: NO_VALID_PROGRAMS };
  if (value.format !== ARCHIVE_FORMAT) {
    return { error: `Unsupported file format: expected "${ARCHIVE_FORMAT}".` };
  }
  if (value.version !== ARCHIVE_VERSION) {
    return { error: `Unsupported file version: expected version ${ARCHIVE_VERSION}.` };
  }
  const programs = Array.isArray(value.programs)
    ? value.programs.map((entry) => cleanArchivedProgram(entry, now)).filter((entry) => entry !== null)
    : [];
  return programs.length > 0 ? { programs } : { error: NO_VALID_PROGRAMS };
}

// Owner, name and text make a duplicate; the type and dates do not.
export function duplicateKey(ownerUserId, name, prog) {
  return JSON.stringify([ownerUserId, name, prog]);
}
