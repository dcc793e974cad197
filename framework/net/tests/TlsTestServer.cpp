int dummy_TlsTestServer;
