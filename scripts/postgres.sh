#!/usr/bin/env bash
# A local PostgreSQL 15 + PostGIS 3 server to convert charts into: installs
# Debian's packages (idempotent), makes a cluster of its own owned by the
# `postgres` user (/var/lib/postgresql/15/<cluster>), starts it on localhost,
# creates a role and a database with PostGIS, and prints on standard output
# the one line to use as the database argument:
#
#   postgresql://marlune@localhost:5433/marlune
#
# Run it as root (or with sudo): the server itself always runs as `postgres`.
# A second run reuses the cluster and the running server. The role signs in
# without a password from this machine's loopback only (trust for that role
# and database on 127.0.0.1 and ::1), so no password is printed or stored.
#
# Environment: MARLUNE_PG_CLUSTER (marlune), MARLUNE_PG_PORT (5433, used when
# the cluster is made), MARLUNE_PG_DB (marlune), MARLUNE_PG_ROLE (marlune).
set -euo pipefail

version=15
cluster=${MARLUNE_PG_CLUSTER:-marlune}
port=${MARLUNE_PG_PORT:-5433}
dbname=${MARLUNE_PG_DB:-marlune}
role=${MARLUNE_PG_ROLE:-marlune}

# Only the URL goes to standard output: callers take it with $(...), and
# pg_ctlcluster, psql and apt print on stdout (e.g. "Removed stale pid file").
exec 3>&1 1>&2
say() { echo "postgres.sh: $*" >&2; }
[ "$(id -u)" -eq 0 ] || { say "run as root (sudo $0): it installs packages and manages the cluster"; exit 1; }
# Names go into SQL and pg_hba.conf unquoted: keep them plain.
for name in "$cluster" "$dbname" "$role"; do
  [[ "$name" =~ ^[a-z_][a-z0-9_]*$ ]] || { say "not a plain lower-case name: $name"; exit 1; }
done

packages=(postgresql-$version postgresql-$version-postgis-3 postgresql-client-$version libpq-dev)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  say "installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq "${missing[@]}" >/dev/null
fi

cluster_field() {  # column $1 of pg_lsclusters for our cluster (2: port, 3: status)
  pg_lsclusters -h | awk -v v="$version" -v c="$cluster" -v f="$1" '$1 == v && $2 == c { print $(f + 1) }'
}

if [ -z "$(cluster_field 2)" ]; then
  say "creating cluster $version/$cluster on port $port"
  pg_createcluster --port "$port" --locale C.UTF-8 --encoding UTF8 "$version" "$cluster" \
    -- --auth-local peer --auth-host scram-sha-256 >/dev/null
fi
port=$(cluster_field 2)
hba=/etc/postgresql/$version/$cluster/pg_hba.conf
conf=/etc/postgresql/$version/$cluster/postgresql.conf
# Loopback only: the server is for this machine.
grep -q "^listen_addresses = 'localhost'" "$conf" || echo "listen_addresses = 'localhost'" >> "$conf"
# The first matching line wins, so ours go on top.
marker="# marlune: $role on $dbname from loopback, no password"
if ! grep -qF "$marker" "$hba"; then
  tmp=$(mktemp)
  {
    echo "$marker"
    echo "host $dbname $role 127.0.0.1/32 trust"
    echo "host $dbname $role ::1/128 trust"
    cat "$hba"
  } > "$tmp"
  cat "$tmp" > "$hba"  # keeps the file's owner and mode
  rm -f "$tmp"
  [ "$(cluster_field 3)" = online ] && pg_ctlcluster "$version" "$cluster" reload 3>&-
fi

if [ "$(cluster_field 3)" != online ]; then
  say "starting cluster $version/$cluster"
  # pg_ctlcluster switches to the cluster's owner (postgres) by itself.
  pg_ctlcluster "$version" "$cluster" start 3>&-  # the server must not hold our stdout open
fi

psql_admin() {  # as the superuser, over the Unix socket (peer)
  (cd / && runuser -u postgres -- psql -X -q -v ON_ERROR_STOP=1 -p "$port" "$@")
}
for _ in $(seq 1 30); do
  psql_admin -d postgres -c 'SELECT 1' >/dev/null 2>&1 && break
  sleep 1
done
if [ -z "$(psql_admin -d postgres -tAc "SELECT 1 FROM pg_roles WHERE rolname = '$role'")" ]; then
  say "creating role $role"
  psql_admin -d postgres -c "CREATE ROLE $role LOGIN"
fi
if [ -z "$(psql_admin -d postgres -tAc "SELECT 1 FROM pg_database WHERE datname = '$dbname'")" ]; then
  say "creating database $dbname"
  psql_admin -d postgres -c "CREATE DATABASE $dbname OWNER $role ENCODING 'UTF8' TEMPLATE template0"
fi
# The benchmark starts each contender just after a checkpoint.
psql_admin -d postgres -c "GRANT pg_checkpoint TO $role" >/dev/null
# PostGIS is not a trusted extension: the superuser adds it, once per database.
psql_admin -d "$dbname" -c "SET client_min_messages = warning" -c "CREATE EXTENSION IF NOT EXISTS postgis"

url="postgresql://$role@localhost:$port/$dbname"
# Proves that the role gets in the way every client will.
psql -X -q -d "$url" -tAc "SELECT 1" >/dev/null
say "ready (PostGIS $(psql -X -d "$url" -tAc 'SELECT postgis_lib_version()'))"
echo "$url" >&3
