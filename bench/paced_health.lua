-- wrk script: GET /health at a gentle pace (each connection waits 5 ms between
-- requests), so the probe measures latency without adding load of its own.
delay = function()
  return 5
end

done = function(summary, latency, requests)
  io.write(string.format("health_requests %d\n", summary.requests))
  io.write(string.format("health_p50_ms %.3f\n", latency:percentile(50) / 1000))
  io.write(string.format("health_p99_ms %.3f\n", latency:percentile(99) / 1000))
  io.write(string.format("health_max_ms %.3f\n", latency.max / 1000))
end
