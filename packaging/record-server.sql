-- The production record of a line on its PostgreSQL server, for a DBA who
-- makes the schema by hand rather than letting the first station make it.
-- Run it once as the database's owner:
--
--   createdb record
--   psql -v ON_ERROR_STOP=1 -d record -f record-server.sql
--
-- Then give each station a login in rizavazi_station and each reader (the
-- line manager, a report) one in rizavazi_reader:
--
--   CREATE ROLE station1 LOGIN IN ROLE rizavazi_station;
--   CREATE ROLE manager LOGIN IN ROLE rizavazi_reader;
--
-- Stations insert their rows and complete only their own unfinished rows
-- ("running" or "interrupted"); they never delete. Readers only read.
-- Passwords go into each station's ~/.pgpass, never into its settings.

BEGIN;
SELECT pg_advisory_xact_lock(7366871130);

CREATE SCHEMA IF NOT EXISTS rizavazi;
CREATE TABLE IF NOT EXISTS rizavazi.schema_version (version integer NOT NULL);

-- Version 1. A row is known by the record it came from and its id there.
CREATE TABLE IF NOT EXISTS rizavazi.jobs (
  record_id text NOT NULL, row_id bigint NOT NULL, revision bigint NOT NULL,
  sent_by text NOT NULL DEFAULT current_user, received_at timestamptz NOT NULL DEFAULT now(),
  job text NOT NULL, started_ms bigint NOT NULL, ended_ms bigint, host text, "user" text, station integer,
  port text, device text, com integer, program_version text, serial text, hw_key integer, hw_name text,
  processor text, command_set text, mark_before text, mark_after text, file_name text, file_size bigint,
  file_sha256 text, note text, result text NOT NULL, message text, detail text, duration_ms bigint,
  bytes_out bigint, bytes_in bigint, retries bigint, nacks bigint, writer_pid bigint, writer_start bigint,
  writer_boot text, verified integer, signer text, signer_fingerprint text,
  PRIMARY KEY (record_id, row_id));
CREATE INDEX IF NOT EXISTS jobs_serial ON rizavazi.jobs (serial, started_ms);
CREATE INDEX IF NOT EXISTS jobs_started ON rizavazi.jobs (started_ms);

DELETE FROM rizavazi.schema_version;
INSERT INTO rizavazi.schema_version VALUES (1);

DO $$
BEGIN
  CREATE ROLE rizavazi_station NOLOGIN;
EXCEPTION WHEN duplicate_object THEN NULL;
END $$;
DO $$
BEGIN
  CREATE ROLE rizavazi_reader NOLOGIN;
EXCEPTION WHEN duplicate_object THEN NULL;
END $$;

REVOKE ALL ON SCHEMA rizavazi FROM PUBLIC;
GRANT USAGE ON SCHEMA rizavazi TO rizavazi_station, rizavazi_reader;
GRANT SELECT ON rizavazi.schema_version TO rizavazi_station, rizavazi_reader;
GRANT SELECT, INSERT, UPDATE ON rizavazi.jobs TO rizavazi_station;
GRANT SELECT ON rizavazi.jobs TO rizavazi_reader;

ALTER TABLE rizavazi.jobs ENABLE ROW LEVEL SECURITY;
DROP POLICY IF EXISTS line_reads ON rizavazi.jobs;
DROP POLICY IF EXISTS station_inserts ON rizavazi.jobs;
DROP POLICY IF EXISTS station_completes ON rizavazi.jobs;
CREATE POLICY line_reads ON rizavazi.jobs FOR SELECT TO rizavazi_station, rizavazi_reader USING (true);
CREATE POLICY station_inserts ON rizavazi.jobs FOR INSERT TO rizavazi_station
  WITH CHECK (sent_by = current_user);
CREATE POLICY station_completes ON rizavazi.jobs FOR UPDATE TO rizavazi_station
  USING (sent_by = current_user AND result IN ('running', 'interrupted'))
  WITH CHECK (sent_by = current_user);

COMMIT;
