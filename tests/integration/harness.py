"""Integration-test harness: a real `velmio` process against a real database.

Environment (set by scripts/test.sh and CTest):
  VELMIO_BIN           the service binary (default: <repo>/build/velmio)
  PGHOST, PGPORT, PGUSER
                       the throwaway PostgreSQL cluster
  VELMIO_TEMPLATE_DB   database holding the tables and our indexes (default velmio_template)
  VELMIO_BARE_TEMPLATE_DB
                       database holding the tables alone, schema/schema.sql
                       without schema/accelerators.sql (default velmio_bare)
  VELMIO_ROUTE_DUMP    the route table program (default: tests/route_table_dump
                       of VELMIO_BUILD_DIR, else of the binary's folder)
  VELMIO_API_STRICT    0 lets replies of routes the API description lacks
                       pass unchecked (default 1: they fail)

Each ServiceTestCase class gets its own database, created from the template,
and its own service process on a free port. Tests talk to it with
self.request(...), sign tokens with self.token(...), and look at or prepare
rows with self.sql(...) and self.make_user(...). A class with bare = True runs on a
copy of the bare template instead: that is how suites check that the service
needs nothing beyond the tables.

Every reply of a route received through request() is checked against the API
description, api/openapi.yaml (api_description.py): a reply the description
does not allow fails the test that received it.

    class LoginTest(ServiceTestCase):
        def test_root(self):
            r = self.request("GET", "/")
            self.assertEqual(r.status, 200)
"""

import http.client
import json
import os
import random
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import unittest
import uuid

import bcrypt
import jwt
import psycopg2

import api_description

# The key the service under test signs and checks tokens with.
TEST_JWT_SECRET = "velmio-integration-test-signing-key"  # 32 bytes or more: no warning at start

_HERE = os.path.dirname(os.path.abspath(__file__))
_REPO = os.path.dirname(os.path.dirname(_HERE))

VELMIO_BIN = os.environ.get("VELMIO_BIN") or os.path.join(_REPO, "build", "velmio")
TEMPLATE_DB = os.environ.get("VELMIO_TEMPLATE_DB", "velmio_template")
BARE_TEMPLATE_DB = os.environ.get("VELMIO_BARE_TEMPLATE_DB", "velmio_bare")
SCHEMA_DIR = os.path.join(_REPO, "schema")
PGHOST = os.environ.get("PGHOST", "127.0.0.1")
PGPORT = int(os.environ.get("PGPORT", "5432"))
PGUSER = os.environ.get("PGUSER", "postgres")

START_TIMEOUT = 20.0

# Built with the tests: prints the service's route table as JSON.
ROUTE_DUMP = os.environ.get("VELMIO_ROUTE_DUMP") or os.path.join(
    os.environ.get("VELMIO_BUILD_DIR") or os.path.dirname(os.path.abspath(VELMIO_BIN)),
    "tests", "route_table_dump")

# What a process built with the sanitizers (scripts/sanitize.sh) writes to
# stderr when it finds a fault.
_SANITIZER_REPORT = re.compile(r"ERROR: (AddressSanitizer|LeakSanitizer)|SUMMARY: \w+Sanitizer"
                               r"|: runtime error: ")


def sanitizer_report(stderr_text):
    """The stderr text from the first sanitizer report on, or None."""
    m = _SANITIZER_REPORT.search(stderr_text)
    if m is None:
        return None
    return stderr_text[stderr_text.rfind("\n", 0, m.start()) + 1:]


def free_port():
    """A TCP port that nothing holds right now, below the range the kernel
    hands out to outgoing connections (32768 and up): a suite opening
    thousands of connections beside this one cannot take it between this
    look and the service's bind."""
    while True:
        port = random.randrange(20000, 32768)
        with socket.socket() as s:
            try:
                s.bind(("0.0.0.0", port))
            except OSError:
                continue
            return port


def database_url(dbname, port=None, host=None):
    # trust authentication: the password is ignored by the server.
    return "postgresql://%s:postgres@%s:%d/%s" % (
        PGUSER, host or PGHOST, port or PGPORT, dbname)


def admin_connection(dbname="postgres"):
    conn = psycopg2.connect(host=PGHOST, port=PGPORT, user=PGUSER, dbname=dbname)
    conn.autocommit = True
    return conn


def create_database(name, template=None):
    """CREATE DATABASE name TEMPLATE template (default the indexed one),
    retrying while another suite is copying the template at the same moment."""
    deadline = time.monotonic() + 30
    conn = admin_connection()
    try:
        with conn.cursor() as cur:
            while True:
                try:
                    cur.execute('CREATE DATABASE "%s" TEMPLATE "%s"' % (name, template or TEMPLATE_DB))
                    return
                except psycopg2.errors.ObjectInUse:
                    if time.monotonic() > deadline:
                        raise
                    time.sleep(0.2)
    finally:
        conn.close()


def drop_database(name):
    conn = admin_connection()
    try:
        with conn.cursor() as cur:
            cur.execute('DROP DATABASE IF EXISTS "%s" WITH (FORCE)' % name)
    finally:
        conn.close()


# What another tool may have done to the tables: a column of its own on
# every table, `createdAt` wherever ours has none, and without the columns
# that only our schema has (beyond those the service needs).
OTHER_COLUMNS_SQL = """
DO $$
DECLARE t text;
BEGIN
  FOR t IN SELECT table_name FROM information_schema.tables
           WHERE table_schema = 'public' AND table_type = 'BASE TABLE' LOOP
    EXECUTE format('ALTER TABLE %I ADD COLUMN "legacyRef" text DEFAULT %L', t, 'importado');
    IF NOT EXISTS (SELECT 1 FROM information_schema.columns
                   WHERE table_schema = 'public' AND table_name = t AND column_name = 'createdAt') THEN
      EXECUTE format('ALTER TABLE %I ADD COLUMN "createdAt" timestamptz DEFAULT CURRENT_TIMESTAMP', t);
    END IF;
  END LOOP;
END $$;
ALTER TABLE "SafetyAlert" DROP COLUMN "createdAt";
ALTER TABLE "Charger" DROP COLUMN "powerKw";
ALTER TABLE "RechargeSession" DROP COLUMN id, DROP COLUMN "startedAt", DROP COLUMN "endedAt";
"""


def add_other_columns(dbname):
    """Gives the tables of database dbname the columns of OTHER_COLUMNS_SQL."""
    conn = admin_connection(dbname)
    try:
        with conn.cursor() as cur:
            cur.execute(OTHER_COLUMNS_SQL)
    finally:
        conn.close()


_reply_checks = {}


def reply_check(other_columns=False):
    """The checker of replies against api/openapi.yaml (api_description.py),
    made on first use. Without the route table program, the described
    operations stand for the routes. other_columns: for a database whose
    tables hold more columns than ours (rows then may carry further keys)."""
    if other_columns not in _reply_checks:
        routes = None
        if os.path.exists(ROUTE_DUMP):
            out = subprocess.run([ROUTE_DUMP], check=True, stdout=subprocess.PIPE, timeout=30).stdout
            routes = [(r["method"], r["path"]) for r in json.loads(out)]
        else:
            sys.stderr.write("harness: %s not found; replies of undescribed routes go unchecked\n"
                             % ROUTE_DUMP)
        _reply_checks[other_columns] = api_description.ReplyCheck(
            api_description.load(), routes, api_description.strict_from_environment(), other_columns)
    return _reply_checks[other_columns]


def check_reply(method, path, response, other_columns=False):
    """Fails (AssertionError) when a reply breaks the API description."""
    reply_check(other_columns).check(method, path, response.status, response.header("Content-Type"),
                                     response.body)


class Response:
    """status (int), headers (list of (name, value) as received), body (bytes)."""

    def __init__(self, status, headers, body):
        self.status = status
        self.headers = headers
        self.body = body

    def header(self, name):
        """First value of a header (name case-insensitive), or None."""
        values = self.header_all(name)
        return values[0] if values else None

    def header_all(self, name):
        name = name.lower()
        return [v for k, v in self.headers if k.lower() == name]

    @property
    def header_names(self):
        return [k.lower() for k, _ in self.headers]

    @property
    def text(self):
        return self.body.decode("utf-8")

    def json(self):
        return json.loads(self.body)

    def __repr__(self):
        return "<Response %d %r>" % (self.status, self.body[:200])


class Service:
    """One running service process, its port and its captured output."""

    # The tables of the service's database hold columns beyond ours: replies
    # are checked with rows open to further keys.
    other_columns = False

    def __init__(self, env=None, workdir=None):
        self.port = free_port()
        self._owns_workdir = workdir is None
        self.workdir = workdir or tempfile.mkdtemp(prefix="velmio-it-")
        self.stdout_path = os.path.join(self.workdir, "stdout-%d.log" % self.port)
        self.stderr_path = os.path.join(self.workdir, "stderr-%d.log" % self.port)
        full_env = {k: v for k, v in os.environ.items()
                    if k not in ("DATABASE_URL", "JWT_SECRET", "PORT")}
        full_env.update({"PORT": str(self.port), "JWT_SECRET": TEST_JWT_SECRET})
        full_env.update(env or {})
        self._out = open(self.stdout_path, "wb")
        self._err = open(self.stderr_path, "wb")
        self.proc = subprocess.Popen([VELMIO_BIN], env=full_env, stdin=subprocess.DEVNULL,
                                     stdout=self._out, stderr=self._err)

    def wait_healthy(self, timeout=START_TIMEOUT):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if self.proc.poll() is not None:
                raise RuntimeError("velmio exited with %s before answering; stderr:\n%s"
                                   % (self.proc.returncode, self.stderr()))
            try:
                # A readiness poll, not a test's reply: left unchecked.
                if self.request("GET", "/health", timeout=1, check=False).status == 200:
                    return self
            except OSError:
                pass
            time.sleep(0.05)
        raise RuntimeError("velmio did not answer /health within %ss; stderr:\n%s"
                           % (timeout, self.stderr()))

    def stop(self):
        """Ends the process; fails when it wrote a sanitizer report."""
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        else:
            # It ended on its own: a crash. Show why next to the test output.
            sys.stderr.write("\nvelmio on port %d exited with status %s; stderr tail:\n%s\n"
                             % (self.port, self.proc.returncode, self.stderr()[-4000:]))
        self._out.close()
        self._err.close()
        report = sanitizer_report(self.stderr())
        if self._owns_workdir:
            shutil.rmtree(self.workdir, ignore_errors=True)
        if report is not None:
            raise AssertionError("velmio on port %d wrote a sanitizer report:\n%s"
                                 % (self.port, report[:8000]))

    def stdout(self):
        with open(self.stdout_path, "rb") as f:
            return f.read().decode("utf-8", "replace")

    def stderr(self):
        with open(self.stderr_path, "rb") as f:
            return f.read().decode("utf-8", "replace")

    def wait_for_output(self, pattern, stream="stdout", timeout=5.0):
        """Waits until a line of stdout/stderr matches the regex; returns the match."""
        regex = re.compile(pattern, re.M)
        read = self.stdout if stream == "stdout" else self.stderr
        deadline = time.monotonic() + timeout
        while True:
            m = regex.search(read())
            if m or time.monotonic() > deadline:
                return m
            time.sleep(0.05)

    def request(self, method, path, body=None, headers=None, token=None, raw=False,
                timeout=30, check=True, source=None):
        """One HTTP request on a fresh connection (from the local address
        source, e.g. "127.0.0.5", when given).

        body: bytes or str are sent as they are; anything else is JSON-encoded
        and, unless raw is true, gets Content-Type application/json.
        token: sent as "Authorization: Bearer <token>".
        A route's reply must match the API description (check_reply) unless
        check is false.
        """
        hdrs = dict(headers or {})
        data = body
        if body is not None and not isinstance(body, (bytes, str)):
            data = json.dumps(body)
            if not raw:
                hdrs.setdefault("Content-Type", "application/json")
        if isinstance(data, str):
            data = data.encode("utf-8")
        if token is not None:
            hdrs["Authorization"] = "Bearer " + token
        conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=timeout,
                                          source_address=(source, 0) if source else None)
        try:
            conn.request(method, path, body=data, headers=hdrs)
            resp = conn.getresponse()
            reply = Response(resp.status, resp.getheaders(), resp.read())
        finally:
            conn.close()
        if check:
            check_reply(method, path, reply, self.other_columns)
        return reply

    def raw_exchange(self, data, timeout=5.0):
        """Sends raw bytes on a new connection; returns everything read until the
        server closes it or the timeout passes."""
        chunks = []
        with socket.create_connection(("127.0.0.1", self.port), timeout=timeout) as s:
            s.sendall(data)
            try:
                while True:
                    chunk = s.recv(65536)
                    if not chunk:
                        break
                    chunks.append(chunk)
            except socket.timeout:
                pass
        return b"".join(chunks)


def start_service(env=None, wait=True, workdir=None):
    """Starts one more service process with these environment overrides (for
    example {"DATABASE_URL": "postgresql://u:p@127.0.0.1:1/x"}). The caller
    stops it with .stop()."""
    svc = Service(env, workdir)
    if wait:
        try:
            svc.wait_healthy()
        except Exception:
            svc.stop()
            raise
    return svc


def sign_token(sub, role="PASSENGER", email="u@x", exp=None, alg="HS256", key=None, iat=None):
    """An access token with the service's claims; exp defaults to 7 days ahead
    (pass a unix time to choose one). iat, when given, is added (the service's
    own tokens carry none)."""
    claims = {"sub": sub, "email": email, "role": role,
              "exp": int(time.time()) + 7 * 24 * 3600 if exp is None else exp}
    if iat is not None:
        claims["iat"] = iat
    if alg == "none":
        return jwt.encode(claims, None, algorithm="none")
    return jwt.encode(claims, TEST_JWT_SECRET if key is None else key, algorithm=alg)


def hash_password(password, rounds=4):
    """bcrypt text with the $2a$ prefix, as the service stores it (fixtures use
    a low cost to stay fast)."""
    return bcrypt.hashpw(password.encode("utf-8"),
                         bcrypt.gensalt(rounds=rounds, prefix=b"2a")).decode("ascii")


def quote_ident(name):
    return '"' + name.replace('"', '""') + '"'


class ServiceTestCase(unittest.TestCase):
    """Base class: a fresh database and a service process per test class.

    Class attributes while the class runs: service (Service), dbname,
    workdir (temporary folder holding the service's stdout/stderr files).
    Subclasses may set service_env (a dict) for extra environment variables,
    bare = True to run on the tables alone (the bare template),
    other_columns = True to run on tables changed by OTHER_COLUMNS_SQL (the
    replies are then checked with rows open to further keys), and
    database_settings (a dict of server settings, e.g. {"enable_seqscan": "off"})
    for every session of the service on the class's database, and
    database_port to reach that database through another port of 127.0.0.1
    (a connection pooler in front of the cluster).
    """

    service_env = {}
    bare = False
    other_columns = False
    database_settings = {}
    database_port = None

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.workdir = tempfile.mkdtemp(prefix="velmio-it-")
        cls.dbname = "it_%s_%s" % (re.sub(r"\W", "", cls.__name__.lower())[:30],
                                   uuid.uuid4().hex[:10])
        create_database(cls.dbname, BARE_TEMPLATE_DB if cls.bare else TEMPLATE_DB)
        cls._db = None
        cls._admin_id = None
        try:
            if cls.other_columns:
                add_other_columns(cls.dbname)
            if cls.database_settings:
                conn = admin_connection()
                try:
                    with conn.cursor() as cur:
                        for name, value in cls.database_settings.items():
                            cur.execute('ALTER DATABASE "%s" SET %s = %%s' % (cls.dbname, name), (value,))
                finally:
                    conn.close()
            env = {"DATABASE_URL": database_url(cls.dbname, port=cls.database_port)}
            env.update(cls.service_env)
            env.update(cls.database_env())
            cls.service = start_service(env, workdir=cls.workdir)
            cls.service.other_columns = cls.other_columns
        except Exception:
            drop_database(cls.dbname)
            raise

    @classmethod
    def tearDownClass(cls):
        try:
            cls.service.stop()
        finally:
            shutil.rmtree(cls.workdir, ignore_errors=True)
            if cls._db is not None:
                cls._db.close()
            drop_database(cls.dbname)
            super().tearDownClass()

    @classmethod
    def database_env(cls):
        """Further environment for the service that names the class's
        database (cls.dbname is set when this is called)."""
        return {}

    # HTTP ---------------------------------------------------------------

    def request(self, method, path, body=None, headers=None, token=None, raw=False):
        return self.service.request(method, path, body, headers, token, raw)

    def token(self, sub, role="PASSENGER", email="u@x", exp=None, alg="HS256", key=None, iat=None):
        return sign_token(sub, role, email, exp, alg, key, iat)

    def admin_token(self):
        """Token of an ADMIN user created once per test class."""
        cls = type(self)
        if cls._admin_id is None:
            cls._admin_id = self.make_user(role="ADMIN", email="admin-%s@test.local"
                                           % uuid.uuid4().hex[:8])
        return self.token(cls._admin_id, role="ADMIN", email="admin@test.local")

    # Database -----------------------------------------------------------

    @classmethod
    def db(cls):
        if cls._db is None or cls._db.closed:
            cls._db = psycopg2.connect(host=PGHOST, port=PGPORT, user=PGUSER,
                                       dbname=cls.dbname)
            cls._db.autocommit = True
        return cls._db

    def sql(self, query, params=()):
        """Runs one statement on the class's database; returns its rows as a
        list of tuples ([] for statements without a result)."""
        with self.db().cursor() as cur:
            cur.execute(query, params)
            return cur.fetchall() if cur.description is not None else []

    def make_user(self, role="PASSENGER", email=None, password=None, **cols):
        """Inserts a User row directly and returns its id. Password defaults to
        "senha123"; extra keyword arguments set further columns."""
        uid = str(uuid.uuid4())
        row = {"id": uid, "name": "Usuario Teste", "email": email or "%s@test.local" % uid,
               "password": hash_password(password if password is not None else "senha123"),
               "role": role}
        row.update(cols)
        names = ", ".join(quote_ident(k) for k in row)
        marks = ", ".join(["%s"] * len(row))
        self.sql('INSERT INTO "User" (%s) VALUES (%s)' % (names, marks), tuple(row.values()))
        return uid


class TempCluster:
    """A PostgreSQL cluster of its own on 127.0.0.1:port (scripts/pg.sh), for
    tests that start or stop the database under a running service."""

    def __init__(self, port):
        self.port = port
        self.dir = tempfile.mkdtemp(prefix="velmio-it-pg-")

    def _pg(self, call):
        script = 'source "%s/scripts/pg.sh" && %s' % (_REPO, call)
        subprocess.run(["bash", "-c", script, "pg", self.dir, str(self.port)],
                       check=True, stdin=subprocess.DEVNULL)

    def start(self):
        self._pg('pg_cluster_start "$1" "$2" fsync=off synchronous_commit=off')
        return self

    def stop(self):
        self._pg('pg_cluster_stop "$1"; rm -rf -- "$1"')

    def connect(self, dbname="postgres"):
        conn = psycopg2.connect(host="127.0.0.1", port=self.port, user="postgres",
                                dbname=dbname)
        conn.autocommit = True
        return conn

    def create_schema_database(self, name):
        """Creates database name holding the service's tables and indexes."""
        conn = self.connect()
        try:
            with conn.cursor() as cur:
                cur.execute('CREATE DATABASE "%s"' % name)
        finally:
            conn.close()
        conn = self.connect(name)
        try:
            with conn.cursor() as cur:
                for file in ("schema.sql", "accelerators.sql"):
                    with open(os.path.join(SCHEMA_DIR, file)) as f:
                        cur.execute(f.read())
        finally:
            conn.close()
