int dummy_BlockSockTest;
