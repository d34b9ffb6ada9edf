-- wrk script: POST /auth/login with one valid user's credentials, in a loop.
wrk.method = "POST"
wrk.body = '{"email":"storm@bench.local","password":"storm-password"}'
wrk.headers["Content-Type"] = "application/json"

done = function(summary, latency, requests)
  local secs = summary.duration / 1e6
  io.write(string.format("logins %d\n", summary.requests))
  io.write(string.format("logins_per_sec %.2f\n", summary.requests / secs))
  io.write(string.format("login_p99_ms %.2f\n", latency:percentile(99) / 1000))
end
