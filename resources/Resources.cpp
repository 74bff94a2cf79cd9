// The suite's images live in this library's resources; linking it makes them available.
