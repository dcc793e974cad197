int dummy_TlsTest;
