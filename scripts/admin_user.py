"""Creates an administrator, or makes an existing user one.

    scripts/admin.sh EMAIL [NAME]

The user with that e-mail ends up with role ADMIN and the password given:
a new user is created (verified, named NAME or the part of the e-mail before
"@"); an existing one is promoted, its password replaced by the new one and
its name by NAME when given.

The password is asked on the terminal (twice, not shown), or taken from
VELMIO_ADMIN_PASSWORD, or read as the first line of standard input when that
is not a terminal. It is stored as the service stores every password (bcrypt,
version 2a, cost 10) and never written anywhere else.

Database: DATABASE_URL, or the development database of scripts/run.sh
(postgresql://velmio:velmio@127.0.0.1:$PGPORT_DEV/velmio, PGPORT_DEV 54329 by
default), which must be running.

demo.py imports make_admin and database_url from here.
"""
import getpass
import os
import sys
import urllib.parse
import uuid

import bcrypt
import psycopg2

# One statement: create, or promote and set the password. xmax is 0 on a row
# this statement inserted, which tells the two apart.
UPSERT_ADMIN = """
INSERT INTO "User" (id, name, email, password, role, verified)
VALUES (%(id)s, %(name)s, %(email)s, %(hash)s, 'ADMIN', true)
ON CONFLICT (email) DO UPDATE
   SET role = 'ADMIN',
       password = EXCLUDED.password,
       name = CASE WHEN %(name_given)s THEN EXCLUDED.name ELSE "User".name END,
       "updatedAt" = CURRENT_TIMESTAMP
RETURNING id, (xmax = 0) AS created, suspended
"""

BCRYPT_COST = 10
MAX_PASSWORD_BYTES = 72  # bcrypt reads no further; the service refuses longer ones


def database_url():
    url = os.environ.get("DATABASE_URL", "")
    if not url:
        port = os.environ.get("PGPORT_DEV", "54329")
        return f"postgresql://velmio:velmio@127.0.0.1:{port}/velmio"
    # The service drops a "schema=..." query piece; libpq refuses it.
    parts = urllib.parse.urlsplit(url)
    query = [(k, v) for k, v in urllib.parse.parse_qsl(parts.query) if k != "schema"]
    return urllib.parse.urlunsplit(parts._replace(query=urllib.parse.urlencode(query)))


def hash_password(password):
    return bcrypt.hashpw(password.encode(), bcrypt.gensalt(rounds=BCRYPT_COST, prefix=b"2a")).decode()


def make_admin(conn, email, name, password):
    """Returns (user id, True when created, suspended)."""
    with conn, conn.cursor() as cur:
        cur.execute(UPSERT_ADMIN, {
            "id": str(uuid.uuid4()),
            "name": name or email.split("@", 1)[0],
            "name_given": bool(name),
            "email": email,
            "hash": hash_password(password),
        })
        return cur.fetchone()


def read_password():
    given = os.environ.get("VELMIO_ADMIN_PASSWORD")
    if given is not None:
        return given
    if sys.stdin.isatty():
        first = getpass.getpass("Password: ")
        if getpass.getpass("Password again: ") != first:
            sys.exit("admin: the two passwords differ")
        return first
    return sys.stdin.readline().rstrip("\r\n")


def check_password(password):
    if not password:
        sys.exit("admin: empty password")
    if len(password.encode()) > MAX_PASSWORD_BYTES:
        sys.exit(f"admin: the password is longer than {MAX_PASSWORD_BYTES} bytes")


def main(argv):
    if len(argv) not in (2, 3) or argv[1].startswith("-") or "@" not in argv[1]:
        sys.exit("usage: scripts/admin.sh EMAIL [NAME]")
    email, name = argv[1], (argv[2] if len(argv) == 3 else "")
    password = read_password()
    check_password(password)
    try:
        conn = psycopg2.connect(database_url())
    except psycopg2.OperationalError as e:
        sys.exit(f"admin: cannot reach the database ({str(e).strip().splitlines()[0]}); "
                 "is ./scripts/run.sh running, or DATABASE_URL set?")
    try:
        user_id, created, suspended = make_admin(conn, email, name, password)
    finally:
        conn.close()
    print(f"admin: {'created' if created else 'promoted'} {email} (id {user_id}) as ADMIN")
    if suspended:
        print("admin: this user is suspended and cannot log in until that is lifted", file=sys.stderr)


if __name__ == "__main__":
    main(sys.argv)
