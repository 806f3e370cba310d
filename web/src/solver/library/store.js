// The program library in the browser's indexed database. One connection per
// page, closed when another page needs to upgrade the database.
import { DEFAULT_OWNER_EMAIL, nextProgramId, programNumber, readableRecord } from './records.js';

export const DB_NAME = 'VarkolinLocalPrograms';
export const DB_VERSION = 1;
export const STORE = 'programs';

export const NO_INDEXED_DB = 'IndexedDB is not available in this browser.';
export const UPGRADE_BLOCKED = 'Local programs database upgrade is blocked by another tab.';

let connection = null;

function requestResult(request) {
  return new Promise((resolve, reject) => {
    request.onsuccess = () => resolve(request.result);
    request.onerror = () => reject(request.error ?? new Error('IndexedDB request failed.'));
  });
}

function openDatabase() {
  if (connection) return connection;
  const factory = globalThis.indexedDB;
  if (!factory) return Promise.reject(new Error(NO_INDEXED_DB));
  connection = new Promise((resolve, reject) => {
    let request;
    try {
      request = factory.open(DB_NAME, DB_VERSION);
    } catch {
      // Some private modes have the factory but refuse to open anything.
      reject(new Error(NO_INDEXED_DB));
      return;
    }
    request.onupgradeneeded = () => {
      const db = request.result;
      if (db.objectStoreNames.contains(STORE)) return;
      const store = db.createObjectStore(STORE, { keyPath: 'id' });
      store.createIndex('ownerUserId', 'ownerUserId');
      store.createIndex('ownerUserIdUpdatedAt', ['ownerUserId', 'updated_at']);
      store.createIndex('ownerUserIdName', ['ownerUserId', 'name']);
    };
    request.onblocked = () => reject(new Error(UPGRADE_BLOCKED));
    request.onsuccess = () => {
      const db = request.result;
      db.onversionchange = () => {
        db.close();
        connection = null;
      };
      db.onclose = () => { connection = null; };
      resolve(db);
    };
    request.onerror = () => reject(request.error ?? new Error(NO_INDEXED_DB));
  });
  connection.catch(() => { connection = null; });
  return connection;
}

// Runs `work(store)` in one transaction and settles when it has committed,
// with what `work` returned (awaited).
async function inTransaction(mode, work) {
  const db = await openDatabase();
  const tx = db.transaction(STORE, mode);
  const done = new Promise((resolve, reject) => {
    tx.oncomplete = () => resolve();
    tx.onabort = () => reject(tx.error ?? new Error('The transaction was aborted.'));
    tx.onerror = () => reject(tx.error ?? new Error('The transaction failed.'));
  });
  let value;
  try {
    value = await work(tx.objectStore(STORE));
  } catch (error) {
    try { tx.abort(); } catch { /* already finished */ }
    await done.catch(() => {});
    throw error;
  }
  await done;
  return value;
}

function ownerRecords(store, ownerUserId) {
  return requestResult(store.index('ownerUserId').getAll(ownerUserId));
}

// The owner's programs, as the dialogs may show them.
export async function listPrograms(ownerUserId) {
  const raw = await inTransaction('readonly', (store) => ownerRecords(store, ownerUserId));
  return raw.map(readableRecord).filter((record) => record !== null);
}

// The stored key of a program number: a plain number, or the older
// "local-" form.
async function keyOf(store, number) {
  for (const key of [number, 'local-' + number]) {
    const found = await requestResult(store.getKey(key));
    if (found !== undefined) return found;
  }
  return undefined;
}

export async function getProgram(number) {
  return inTransaction('readonly', async (store) => {
    const key = await keyOf(store, number);
    return key === undefined ? null : readableRecord(await requestResult(store.get(key)));
  });
}

// Stores a new record and returns its number. The largest id is read in the
// same transaction, so two pages saving at once cannot take the same one.
export async function addProgram(owner, { name, prog, prog_type, created_at, updated_at }) {
  return inTransaction('readwrite', async (store) => {
    const id = nextProgramId(await ownerRecords(store, owner.userId));
    const now = new Date().toISOString();
    await requestResult(store.add({
      id,
      ownerUserId: owner.userId,
      ownerEmail: owner.email ?? DEFAULT_OWNER_EMAIL,
      name,
      prog,
      prog_type,
      created_at: created_at ?? now,
      updated_at: updated_at ?? now,
    }));
    return id;
  });
}

// Several new records in one transaction; `keep(program, existing)` decides
// for each, after the ones before it were added. Returns the count added.
export async function addPrograms(owner, programs, keep) {
  return inTransaction('readwrite', async (store) => {
    const existing = await ownerRecords(store, owner.userId);
    let id = nextProgramId(existing);
    let added = 0;
    for (const program of programs) {
      if (!keep(program, existing)) continue;
      const record = {
        id: id++,
        ownerUserId: owner.userId,
        ownerEmail: owner.email ?? DEFAULT_OWNER_EMAIL,
        name: program.name,
        prog: program.prog,
        prog_type: program.prog_type,
        created_at: program.created_at,
        updated_at: program.updated_at,
      };
      await requestResult(store.add(record));
      existing.push(record);
      added++;
    }
    return added;
  });
}

// Changes the named members of a stored program. Returns false when there is
// no such program any more.
export async function updateProgram(number, changes) {
  return inTransaction('readwrite', async (store) => {
    const key = await keyOf(store, number);
    if (key === undefined) return false;
    const record = await requestResult(store.get(key));
    await requestResult(store.put({ ...record, ...changes, updated_at: new Date().toISOString() }));
    return true;
  });
}

// Returns the removed record (readable form), or null when there was none.
export async function deleteProgram(number) {
  return inTransaction('readwrite', async (store) => {
    const key = await keyOf(store, number);
    if (key === undefined) return null;
    const record = readableRecord(await requestResult(store.get(key)));
    await requestResult(store.delete(key));
    return record;
  });
}

export { programNumber };
