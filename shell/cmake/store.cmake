# Build pieces of the store module (crash-test child, benchmarks).
