# The images deploy/pod.yaml runs beside the service, from Debian packages
# alone, on the same base as the service's image (scripts/image.sh support):
#   --target postgres   PostgreSQL 15 (velmio-postgres)
#   --target redis      Redis (velmio-redis)
#   --target pgbouncer  PgBouncer (velmio-pgbouncer; deploy/kubernetes/)
ARG BASE=localhost/velmio-base

FROM ${BASE} AS postgres
RUN apt-get update -qq \
 && apt-get install -y -qq --no-install-recommends postgresql-15 >/dev/null \
 && pg_dropcluster 15 main \
 && rm -rf /var/lib/apt/lists/* /var/cache/apt/* /var/log/apt /var/log/dpkg.log
COPY postgres.sh /usr/local/bin/velmio-postgres
ENV PATH=/usr/lib/postgresql/15/bin:$PATH \
    PGDATA=/var/lib/postgresql/data
STOPSIGNAL SIGINT
ENTRYPOINT ["/usr/local/bin/velmio-postgres"]
CMD ["serve"]

FROM ${BASE} AS redis
RUN apt-get update -qq \
 && apt-get install -y -qq --no-install-recommends redis-server >/dev/null \
 && rm -rf /var/lib/apt/lists/* /var/cache/apt/* /var/log/apt /var/log/dpkg.log
# Numeric, so that a cluster can check it is not root; nothing is written.
USER 10002:10002
ENTRYPOINT ["redis-server"]
CMD ["--bind", "127.0.0.1", "--port", "6379", "--save", "", "--appendonly", "no"]

FROM ${BASE} AS pgbouncer
RUN apt-get update -qq \
 && apt-get install -y -qq --no-install-recommends pgbouncer >/dev/null \
 && rm -rf /var/lib/apt/lists/* /var/cache/apt/* /var/log/apt /var/log/dpkg.log
USER 10002:10002
ENTRYPOINT ["pgbouncer"]
CMD ["/etc/pgbouncer/pgbouncer.ini"]
