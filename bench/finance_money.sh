#!/usr/bin/env bash
# Money consistency under load (bench/finance_money.py): racing refunds and
# deposits, then transactions and refunds between 100 users from 16
# connections for BENCH_SECONDS (10), with a share BENCH_WITHOUT_WALLETS (0.3)
# of the users starting without a wallet; prints whether every user has one
# wallet at most and every balance equals what the stored records and
# accepted deposits add up to. BENCH_WALLET_KEY=none runs on the tables
# without the unique key on the wallet's user.
#
#   bench/finance_money.sh           (the service of BENCH_BUILD=build-release, or VELMIO_BIN)
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
# shellcheck source=scripts/pg.sh
source scripts/pg.sh
# shellcheck source=bench/bench_cluster.sh
source bench/bench_cluster.sh
# shellcheck source=bench/bench_build.sh
source bench/bench_build.sh

bench_build velmio
bin=$velmio
seconds=${BENCH_SECONDS:-10}
without_wallets=${BENCH_WITHOUT_WALLETS:-0.3}
wallet_key=${BENCH_WALLET_KEY:-unique}

bench_cluster money max_connections=100
psql_ -c "CREATE DATABASE bench_money"
psql_ -d bench_money -f schema/schema.sql >/dev/null
if [[ $wallet_key == none ]]; then
  psql_ -d bench_money -c 'ALTER TABLE "Wallet" DROP CONSTRAINT "Wallet_userId_key"' >/dev/null
fi
echo "wallet key on userId: $wallet_key"

secret=bench-money-secret
port=$(pg_free_port)
DATABASE_URL="postgresql://postgres@127.0.0.1:$pgport/bench_money" PORT=$port JWT_SECRET=$secret \
  "$bin" >/dev/null 2>"$work/service.err" &
service_pid=$!
for _ in $(seq 100); do curl -sf "http://127.0.0.1:$port/health" >/dev/null && break; sleep 0.1; done

/usr/bin/python3 bench/finance_money.py "$port" "$secret" \
  "host=127.0.0.1 port=$pgport user=postgres dbname=bench_money" "$seconds" "$without_wallets"
